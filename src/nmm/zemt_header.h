// The node-message header: message id, flag bits, source and destination addresses, an
// optional 2- or 8-byte password and a little-endian session id; and its password.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "nmm/zemt_address.h"
#include "tools/bytestream.h"

class ZEMT_Password {
 public:
  ZEMT_Password() = default;
  // Copies at most 8 bytes.
  ZEMT_Password(const uint8_t* bytes, int32_t length);
  ZEMT_Password(const ZEMT_Password& o);
  ZEMT_Password& operator=(const ZEMT_Password& o);
  virtual ~ZEMT_Password() = default;

  virtual void Encode(ByteWriter& out) const;
  // Shows the length only: a password never reaches a log or a trace.
  virtual void Print(std::ostream& out) const;
  // Sets the length to n and reads n bytes (n at most 8); UnderflowStream when they are not all
  // there.
  virtual void Decode(ByteReader& in, int32_t n);

  int32_t Length() const { return mLength; }
  const uint8_t* Bytes() const { return mBytes; }
  bool operator==(const ZEMT_Password& o) const;

 private:
  uint8_t mBytes[8] = {};
  int32_t mLength = 0;
};

class ZEMT_Header {
 public:
  static constexpr uint8_t kRequest = 0x01;
  static constexpr uint8_t kPassword2 = 0x02;
  static constexpr uint8_t kPassword8 = 0x04;
  static constexpr uint8_t kPasswordBits = kPassword2 | kPassword8;
  static constexpr uint8_t kBroadcast = 0x08;
  static constexpr uint8_t kNoReply = 0x10;
  static constexpr uint8_t kNakable = 0x20;

  ZEMT_Header() = default;
  // Session id 0; the password bits follow the password. ZEMT_PasswordLenErr as SetFlags.
  ZEMT_Header(const ZEMT_Password& password, uint16_t id, uint8_t flags, const ZEMT_Address& source,
              const ZEMT_Address& destination);
  ZEMT_Header(const ZEMT_Header& o) { CopyFrom(o); }
  ZEMT_Header& operator=(const ZEMT_Header& o) {
    CopyFrom(o);
    return *this;
  }
  virtual ~ZEMT_Header() = default;

  virtual void Encode(ByteWriter& out) const;
  // The print form leaves the password out.
  virtual void Print(std::ostream& out) const;
  virtual void Decode(ByteReader& in);
  // The header form without the session id (the base envelope's form); the session id reads 0.
  void EncodeWithoutSession(ByteWriter& out) const;
  void DecodeWithoutSession(ByteReader& in);

  void CopyFrom(const ZEMT_Header& o);
  // ZEMT_PasswordLenErr when both password bits are set.
  void SetFlags(uint8_t flags);
  // The password bits from the password's length (0, 2 or 8, else ZEMT_PasswordLenErr).
  void SyncPasswordFlags();
  void ComputeLength();
  void SwapAddresses();

  // The reply to this header: addresses exchanged, the request bit cleared and Nakable set.
  void MakeReply();

  uint32_t Length() const { return mLength; }
  uint16_t Id() const { return mId; }
  uint8_t Flags() const { return mFlags; }
  uint32_t SessionId() const { return mSessionId; }
  void SetId(uint16_t id) { mId = id; }
  void SetSessionId(uint32_t id) { mSessionId = id; }
  void SetPassword(const ZEMT_Password& p);
  ZEMT_Address GetSource() const { return mSource; }
  ZEMT_Address GetDestination() const { return mDestination; }
  ZEMT_Password GetPassword() const { return mPassword; }

 private:
  uint32_t mLength = 15;
  uint16_t mId = 0;
  uint8_t mFlags = 0;
  ZEMT_Address mSource;
  ZEMT_Address mDestination;
  ZEMT_Password mPassword;
  uint32_t mSessionId = 0;
};
