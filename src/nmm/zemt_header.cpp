/*
 * Keeps a message header's flags, password and byte length in step and moves the header to and
 * from its wire form. The password bits in mFlags decide both the length and whether password
 * bytes are written or read, so each change of the flags or the password ends in ComputeLength.
 * Decoding follows the order of encoding: id, flags, the two addresses, the password if flagged,
 * then the session id.
 */
#include "nmm/zemt_header.h"

#include <algorithm>
#include <cstring>
#include <ostream>

#include "nmm/nmm_wire.h"

namespace {
// Bounds a length to the size of mBytes, so that copies and writes sized by it stay inside the
// array: 12 becomes 8 and -1 becomes 0.
int32_t ClampPasswordLength(int32_t n) {
  return std::clamp<int32_t>(n, 0, 8);
}
}  // namespace

ZEMT_Password::ZEMT_Password(const uint8_t* bytes, int32_t length)
    : mLength(ClampPasswordLength(length)) {
  // With a null pointer the length still stands, over the zero bytes mBytes starts with.
  if (bytes && mLength) std::memcpy(mBytes, bytes, static_cast<size_t>(mLength));
}

ZEMT_Password::ZEMT_Password(const ZEMT_Password& o) : mLength(ClampPasswordLength(o.mLength)) {
  std::memcpy(mBytes, o.mBytes, sizeof mBytes);
}

ZEMT_Password& ZEMT_Password::operator=(const ZEMT_Password& o) {
  std::memcpy(mBytes, o.mBytes, sizeof mBytes);
  mLength = ClampPasswordLength(o.mLength);
  return *this;
}

bool ZEMT_Password::operator==(const ZEMT_Password& o) const {
  // Bytes past the length, perhaps left from a longer password, do not count.
  return mLength == o.mLength && std::memcmp(mBytes, o.mBytes, static_cast<size_t>(mLength)) == 0;
}

void ZEMT_Password::Encode(ByteWriter& out) const {
  out.Write(mBytes, static_cast<size_t>(ClampPasswordLength(mLength)));
}

void ZEMT_Password::Print(std::ostream& out) const {
  out << "password: " << std::dec << mLength << " bytes ";
  for (int32_t i = 0; i < mLength; ++i) out << "** ";
}

void ZEMT_Password::Decode(ByteReader& in, int32_t n) {
  // Nothing has been set yet, so a refused length leaves the password as it was.
  if (n < 0 || n > 8) throw ZEMT_PasswordLenErr();
  mLength = n;
  NMM_NEED(in.Remaining() >= static_cast<size_t>(n));
  in.Read(mBytes, static_cast<size_t>(n));
}

ZEMT_Header::ZEMT_Header(const ZEMT_Password& password, uint16_t id, uint8_t flags,
                         const ZEMT_Address& source, const ZEMT_Address& destination)
    : mId(id), mSource(source), mDestination(destination), mPassword(password) {
  SetFlags(flags);
  // When a password bit is asked for, the password's real length picks the bit: kPassword8 with a
  // 2-byte password ends as kPassword2, and with an empty one neither bit stays.
  if (mFlags & kPasswordBits) SyncPasswordFlags();
}

void ZEMT_Header::CopyFrom(const ZEMT_Header& o) {
  mId = o.mId;
  if ((o.mFlags & kPasswordBits) == kPasswordBits) throw ZEMT_PasswordLenErr();
  mFlags = o.mFlags;
  mSource = o.mSource;
  mDestination = o.mDestination;
  mPassword = o.mPassword;
  if (mFlags & kPasswordBits) SyncPasswordFlags();
  mSessionId = o.mSessionId;
  ComputeLength();
}

void ZEMT_Header::SetFlags(uint8_t flags) {
  // Throws before mFlags changes, so the old flags and length stand.
  if ((flags & kPasswordBits) == kPasswordBits) throw ZEMT_PasswordLenErr();
  mFlags = flags;
  ComputeLength();
}

void ZEMT_Header::SyncPasswordFlags() {
  switch (mPassword.Length()) {
    case 0:
      mFlags &= static_cast<uint8_t>(~kPasswordBits);
      break;
    case 2:
      mFlags = static_cast<uint8_t>((mFlags & ~kPassword8) | kPassword2);
      break;
    case 8:
      mFlags = static_cast<uint8_t>((mFlags & ~kPassword2) | kPassword8);
      break;
    default:
      throw ZEMT_PasswordLenErr();
  }
  ComputeLength();
}

void ZEMT_Header::ComputeLength() {
  // The fixed part is 2 bytes of id, 1 of flags and 4 for each address. The session id's 4 are
  // added at the end, so an 8-byte password gives 11 + 8 + 4 = 23.
  uint32_t n = 11;
  switch (mFlags & kPasswordBits) {
    case kPassword2:
      n += 2;
      break;
    case kPassword8:
      n += 8;
      break;
    case kPasswordBits:
      throw ZEMT_PasswordLenErr();
    default:
      break;
  }
  mLength = n + 4;
}

void ZEMT_Header::SetPassword(const ZEMT_Password& p) {
  mPassword = p;
  SyncPasswordFlags();
}

void ZEMT_Header::SwapAddresses() {
  std::swap(mSource, mDestination);
}

void ZEMT_Header::MakeReply() {
  SwapAddresses();
  // The mask clears kRequest alone; the password bits stay, so the password goes back with the
  // reply. Flags 0x03 become 0x22.
  SetFlags(static_cast<uint8_t>((mFlags & 0xFE) | kNakable));
}

void ZEMT_Header::EncodeWithoutSession(ByteWriter& out) const {
  WriteU16BE(out, mId);
  out.WriteByte(mFlags);
  mSource.Encode(out);
  mDestination.Encode(out);
  if (mFlags & kPasswordBits) mPassword.Encode(out);
}

void ZEMT_Header::Encode(ByteWriter& out) const {
  EncodeWithoutSession(out);
  // Shifting fixes the byte order whatever the host's own: 0x01020304 goes out as 04 03 02 01.
  const uint8_t le[4] = {static_cast<uint8_t>(mSessionId), static_cast<uint8_t>(mSessionId >> 8),
                         static_cast<uint8_t>(mSessionId >> 16),
                         static_cast<uint8_t>(mSessionId >> 24)};
  out.Write(le, 4);
}

void ZEMT_Header::DecodeWithoutSession(ByteReader& in) {
  NMM_NEED(GetU16BE(in, mId));
  uint8_t flags = 0;
  NMM_NEED(GetU8(in, flags));
  SetFlags(flags);
  mSource.Decode(in);
  mDestination.Decode(in);
  if (mFlags & kPasswordBits) {
    // SetFlags has refused both bits together, so a set bit that is not kPassword2 must be
    // kPassword8.
    mPassword.Decode(in, (mFlags & kPasswordBits) == kPassword2 ? 2 : 8);
    SyncPasswordFlags();
  }
  // Drops the id of an earlier use of this header; Decode then puts the one it reads in its place.
  mSessionId = 0;
  ComputeLength();
}

void ZEMT_Header::Decode(ByteReader& in) {
  DecodeWithoutSession(in);
  uint8_t le[4];
  NMM_NEED(in.Remaining() >= 4);
  in.Read(le, 4);
  mSessionId =
      uint32_t{le[0]} | (uint32_t{le[1]} << 8) | (uint32_t{le[2]} << 16) | (uint32_t{le[3]} << 24);
  ComputeLength();
}

void ZEMT_Header::Print(std::ostream& out) const {
  out << "SOURCE: ";
  mSource.Print(out);
  out << "  DESTINATION: ";
  mDestination.Print(out);
  out << "\nMESSAGE ID: " << std::dec << mId << " DESCRIPTION:";
  out << ((mFlags & kRequest) ? " request" : " reply");
  if (mFlags & kPassword2) out << " 2BytePasswd";
  if (mFlags & kPassword8) out << " 8BytePasswd";
  if (!(mFlags & kPasswordBits)) out << " NoPasswd";
  static const char* const kWords[] = {" Broadcast", " NoReply", " Nakable", " Nak'd", " FatalNak"};
  // Bit 3 maps to the first word and bit 7 to the last, so the array must keep the order of the
  // bits.
  for (int bit = 3; bit < 8; ++bit)
    if (mFlags & (1u << bit)) out << kWords[bit - 3];
  out << "Session ID: " << mSessionId << ' ';
}
