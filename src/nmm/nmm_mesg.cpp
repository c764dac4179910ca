/*
 * Encodes, decodes and prints the node-message bodies. A Decode starts at the service byte and
 * reads the fields in the order Encode writes them; its checked reads throw UnderflowStream when
 * the input ends early, which can leave the object partly updated. Bodies with a program message
 * share DUQ_Carrier, whose setters change the program and then call Refresh so that the stored
 * length follows. SystemResponse calls back into NodeMessage::Create for the message nested in it,
 * passing a depth one higher.
 */
#include "nmm/nmm_mesg.h"

#include <chrono>
#include <ctime>
#include <iomanip>
#include <ostream>

#include "nmm/nmm_wire.h"

void IncludedMessage::EncodeServiceAndType(ByteWriter& out) const {
  NodeMessage::Encode(out);
  out.WriteByte(mType);
}

void IncludedMessage::DecodeServiceAndType(ByteReader& in) {
  NodeMessage::Decode(in);
  NMM_NEED_AT(GetU8(in, mType));
}

void IncludedMessage::PrintType(std::ostream& out) const {
  const char fill = out.fill(' ');
  // The type goes out in hexadecimal, so type 80 shows as 50; unsigned keeps the stream from
  // writing it as a character.
  out << " type: " << std::hex << std::setw(2) << unsigned{mType} << std::dec;
  out.fill(fill);
}

void IncludedMessage::Print(std::ostream& out, bool) const {
  PrintType(out);
}

// --- type 17

TimeMessageIncludedFull::TimeMessageIncludedFull() : IncludedMessage(kSingle, 17, 10) {
  SetCurrentTime();
}

void TimeMessageIncludedFull::SetCurrentTime() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  // The clock is cut to whole milliseconds first: 1234567 ms gives 1234 seconds and 567000
  // microseconds, so the last three digits of the microseconds are zero.
  mSeconds = static_cast<uint32_t>(ms / 1000);
  mMicroseconds = static_cast<uint32_t>(ms % 1000) * 1000;
}

void TimeMessageIncludedFull::Encode(ByteWriter& out) const {
  EncodeServiceAndType(out);
  WriteU32BE(out, mSeconds);
  WriteU32BE(out, mMicroseconds);
}

void TimeMessageIncludedFull::Decode(ByteReader& in) {
  DecodeServiceAndType(in);
  NMM_NEED_AT(GetU32BE(in, mSeconds));
  NMM_NEED_AT(GetU32BE(in, mMicroseconds));
}

void TimeMessageIncludedFull::Print(std::ostream& out, bool) const {
  PrintType(out);
  const std::time_t t = static_cast<std::time_t>(mSeconds);
  char text[64] = "";
  std::tm local{};
  // Formats in the local time zone; if the conversion fails, text stays empty and the date is left
  // out.
  if (localtime_r(&t, &local)) std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y\n", &local);
  const char fill = out.fill('0');
  out << text << std::dec << std::setw(6) << mMicroseconds << '\n';
  out.fill(fill);
}

// --- type 18

void ClearDUQ_Messages::Encode(ByteWriter& out) const {
  EncodeServiceAndType(out);
  mAddress.Encode(out);
}

void ClearDUQ_Messages::Decode(ByteReader& in) {
  DecodeServiceAndType(in);
  uint32_t value = 0;
  NMM_NEED_AT(GetTwoOrFourByteNumber(in, value));
  mAddress.SetValue(value);
}

void ClearDUQ_Messages::Print(std::ostream& out, bool) const {
  PrintType(out);
  mAddress.Print(out);
}

// --- types 1 and 2

void ByteBlockIncluded::SetBytes(const std::vector<uint8_t>& bytes) {
  mBytes = bytes;
  // 6 is the service byte, the type byte and the 4-byte count; 10 bytes of data give a length of
  // 16.
  mLength = static_cast<uint32_t>(mBytes.size()) + 6;
}

void ByteBlockIncluded::Encode(ByteWriter& out) const {
  EncodeServiceAndType(out);
  WriteU32BE(out, static_cast<uint32_t>(mBytes.size()));
  out.Write(mBytes.data(), mBytes.size());
}

void ByteBlockIncluded::Decode(ByteReader& in) {
  DecodeServiceAndType(in);
  uint32_t n = 0;
  NMM_NEED_AT(GetU32BE(in, n));
  NMM_NEED_AT(GetBytes(in, n, mBytes));
  mLength = n + 6;
}

void ByteBlockIncluded::Print(std::ostream& out, bool contents) const {
  out << "\n" << mTitle << "\tBUFFERLEN: " << std::dec << mBytes.size() << "\n";
  if (contents) {
    out.write(reinterpret_cast<const char*>(mBytes.data()),
              static_cast<std::streamsize>(mBytes.size()));
    out << "\n";
  }
}

// --- type 80

void CTTPIncluded::Encode(ByteWriter& out) const {
  EncodeServiceAndType(out);
  // mPacket already starts with its own size bytes, so no separate count is written; an empty
  // packet leaves just service and type.
  out.Write(mPacket.data(), mPacket.size());
}

void CTTPIncluded::Decode(ByteReader& in) {
  DecodeServiceAndType(in);
  uint16_t size = 0;
  NMM_NEED_AT(GetU16BE(in, size));
  // Must come before the subtraction: size - 2u is unsigned and would wrap to a huge count for 0
  // or 1.
  if (size < 2) ThrowUnderflow(__FILE__, __LINE__);
  NMM_NEED_AT(in.Remaining() >= size - 2u);
  mPacket.resize(size);
  // GetU16BE has consumed the two size bytes, so they are rebuilt in the packet, which Encode
  // writes whole. For size 5 they become 00 05, 3 more bytes are read, and mLength is 7.
  mPacket[0] = static_cast<uint8_t>(size >> 8);
  mPacket[1] = static_cast<uint8_t>(size);
  in.Read(mPacket.data() + 2, size - 2u);
  mLength = uint32_t{size} + 2;
}

void CTTPIncluded::Print(std::ostream& out, bool contents) const {
  out << "\nCTTP PACKET\tBUFFERLEN: " << std::dec << mPacket.size() << "\n";
  if (contents) {
    out.write(reinterpret_cast<const char*>(mPacket.data()),
              static_cast<std::streamsize>(mPacket.size()));
    out << "\n";
  }
}

// --- program carriers

DUQ_Carrier::DUQ_Carrier(const DUQ_Carrier& o)
    : IncludedMessage(o),
      mDuq(o.mDuq ? new DUQ_Message(*o.mDuq) : nullptr),
      mFixedLength(o.mFixedLength) {}

const DUQ_MessageImpl& DUQ_Carrier::Impl() const {
  if (!mDuq) throw NoDUQ_MessageIncluded();
  return mDuq->Impl();
}

DUQ_MessageImpl& DUQ_Carrier::Impl() {
  if (!mDuq) throw NoDUQ_MessageIncluded();
  return mDuq->Impl();
}

void DUQ_Carrier::Refresh() {
  // The program message must refresh first, since its Length feeds the sum below.
  if (mDuq) mDuq->Refresh();
  mLength = mFixedLength + (mDuq ? mDuq->Length() : 0);
}

void DUQ_Carrier::SetDUQ_Message(DUQ_Message* duq) {
  mDuq.reset(duq);
  Refresh();
}

int DUQ_Carrier::SetActionMode(int mode) {
  DUQ_MessageImpl& impl = Impl();
  constexpr uint16_t kKept = DUQ_MessageImpl::kRequest | DUQ_MessageImpl::kEcho;
  // The request and echo bits are set aside so that they neither disturb the comparison nor get
  // lost. mode is the wanted action value in decimal: with the rest at 0x04, mode 14 stores 0x0E
  // plus the kept bits.
  const uint16_t kept = impl.Actions() & kKept;
  const uint16_t rest = impl.Actions() & static_cast<uint16_t>(~kKept);
  if (rest == 0x04 && mode == 14) {
    impl.SetActions(kept | 0x0E);
  } else if (rest == 0x0E && mode == 4) {
    impl.SetActions(kept | 0x04);
  } else {
    // Also reached when the body is already in the requested mode, for instance 0x0E with mode 14;
    // nothing is changed.
    return -1;
  }
  Refresh();
  return 1;
}

void DUQ_Carrier::SetActions(uint16_t actions) {
  Impl().SetActions(actions);
  Refresh();
}

void DUQ_Carrier::SetStatus(uint8_t status) {
  Impl().SetStatus(status);
  Refresh();
}

void DUQ_Carrier::SetPID(uint16_t pid) {
  Impl().SetPid(pid);
  Refresh();
}

void DUQ_Carrier::SetPriority(uint8_t priority) {
  Impl().SetPriority(priority);
  Refresh();
}

void DUQ_Carrier::ClearProgram() {
  Impl().ClearProgram();
  Refresh();
}

void DUQ_Carrier::DecodeProgram(ByteReader& in) {
  // Decoding into a local object means that a throw leaves mDuq as it was.
  auto duq = std::make_unique<DUQ_Message>();
  duq->Decode(in);
  mDuq = std::move(duq);
  Refresh();
}

void DUQ_MessageIncluded::Encode(ByteWriter& out) const {
  EncodeServiceAndType(out);
  if (mDuq) mDuq->Encode(out);
}

void DUQ_MessageIncluded::Decode(ByteReader& in) {
  DecodeServiceAndType(in);
  // Drops the old program first, so a failed decode does not leave it behind;
  // PollDUQ_Message::Decode keeps its old one in that case.
  mDuq.reset();
  DecodeProgram(in);
}

void DUQ_MessageIncluded::Print(std::ostream& out, bool contents) const {
  PrintType(out);
  if (mDuq) mDuq->Print(out, contents);
}

// --- service 2

PollDUQ_Message::PollDUQ_Message(const PollDUQ_Message& o)
    : DUQ_Carrier(o),
      mNode(o.mNode),
      mFrequency(o.mFrequency ? o.mFrequency : 3),
      mPollPriority(o.mPollPriority),
      mPollFlags(o.mPollFlags) {}

void PollDUQ_Message::SetFrequency(uint8_t frequency) {
  // A frequency of 0 becomes 3, as in the copy constructor and Decode. SetPollFlags replaces the
  // whole flag byte, so calling it afterwards can drop kAlterFreq.
  mPollFlags |= kAlterFreq;
  mFrequency = frequency ? frequency : 3;
}

void PollDUQ_Message::Encode(ByteWriter& out) const {
  NodeMessage::Encode(out);
  mNode.Encode(out);
  // The type byte comes after the poll parameters here, not straight after the service byte, which
  // is why EncodeServiceAndType is not used.
  const uint8_t fields[4] = {mFrequency, mPollPriority, mPollFlags, mType};
  out.Write(fields, 4);
  if (mDuq) mDuq->Encode(out);
}

void PollDUQ_Message::Decode(ByteReader& in) {
  NodeMessage::Decode(in);
  uint32_t node = 0;
  NMM_NEED_AT(GetTwoOrFourByteNumber(in, node));
  mNode.SetValue(node);
  NMM_NEED_AT(GetU8(in, mFrequency));
  if (mFrequency == 0) mFrequency = 3;
  NMM_NEED_AT(GetU8(in, mPollPriority));
  NMM_NEED_AT(GetU8(in, mPollFlags));
  NMM_NEED_AT(GetU8(in, mType));
  DecodeProgram(in);
}

void PollDUQ_Message::Print(std::ostream& out, bool contents) const {
  const char fill = out.fill(' ');
  out << "\n***** Poll Message:\n"
      << "Node: ";
  mNode.Print(out);
  out << std::dec << " freq: " << std::setw(2) << unsigned{mFrequency}
      << " priority: " << std::setw(2) << unsigned{mPollPriority} << " service: " << std::setw(2)
      << unsigned{mPollFlags};
  if (mPollFlags & kSleep) out << " Sleep ";
  if (mPollFlags & kAwaken) out << " Awaken ";
  if (mPollFlags & kAlterFreq) out << " AlterFreq";
  out << " type: " << std::setw(2) << unsigned{mType};
  out.fill(fill);
  if (mDuq) mDuq->Print(out, contents);
  out << "\n*****";
}

// --- type 31

void ChangePasswordMessage::Encode(ByteWriter& out) const {
  NodeMessage::Encode(out);
  out.WriteByte(31);
  out.WriteByte(mCode);
  mPassword.Encode(out);
}

void ChangePasswordMessage::Decode(ByteReader& in) {
  NodeMessage::Decode(in);
  uint8_t type = 0;
  NMM_NEED_AT(GetU8(in, type));
  if (type != 31) throw ZEMT_Exception("Unexpected message type");
  NMM_NEED_AT(GetU8(in, mCode));
  // The password has no length field; its size follows from the code. Bit 0x02 is tested first, so
  // code 0x06 gives 2 bytes, code 0x04 gives 8 and code 0x01 gives none.
  const int32_t n = (mCode & 0x02) ? 2 : (mCode & 0x04) ? 8 : 0;
  NMM_NEED_AT(in.Remaining() >= static_cast<size_t>(n));
  mPassword.Decode(in, n);
}

void ChangePasswordMessage::Print(std::ostream& out, bool) const {
  if (!(mCode & 0x01)) out << " bad";
  out << " " << std::dec << mPassword.Length() << "BytePasswd\n";
}

// --- type 255

SystemResponse::SystemResponse(const SystemResponse& o)
    : NodeMessage(o),
      mDepth(o.mDepth),
      mStatus(o.mStatus),
      mNested(o.mNested ? o.mNested->Clone() : nullptr) {}

void SystemResponse::Encode(ByteWriter& out) const {
  NodeMessage::Encode(out);
  out.WriteByte(255);
  out.WriteByte(mStatus);
  out.WriteByte(mNested ? 0xFF : 0);
  if (mNested) mNested->Encode(out);
}

void SystemResponse::Decode(ByteReader& in) {
  NodeMessage::Decode(in);
  uint8_t type = 0;
  NMM_NEED_AT(GetU8(in, type));
  if (type != 255) throw ZEMT_Exception("Unexpected message type");
  NMM_NEED_AT(GetU8(in, mStatus));
  uint8_t presence = 0;
  NMM_NEED_AT(GetU8(in, presence));
  // A nested message is announced: the input must hold it.
  if (presence) NMM_NEED_AT(!in.AtEnd());
  // Create returns null for an unknown service or type, so mNested can be empty despite a nonzero
  // presence byte; encoding such an object again writes presence 0.
  mNested.reset(presence ? NodeMessage::Create(in, mDepth + 1) : nullptr);
}

void SystemResponse::Print(std::ostream& out, bool) const {
  PrintProgramStatus(out, mStatus);
  out << " Original(";
  // The nested message is printed without contents, whatever the caller asked for.
  if (mNested)
    mNested->Print(out, false);
  else
    out << "<null>";
  out << "\n";
}
