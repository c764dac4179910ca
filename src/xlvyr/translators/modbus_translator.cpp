/*
 * Turns statements on mapped handles into Modbus requests and sorts the answers that come back.
 * PrepareStatement leads to PrepareMappedStatement, which adds reads to the open sub-transaction,
 * while writes start a fresh one. ProcessDeviceResponse then keeps each ordinary answer under its
 * request descriptor, where FindAnswer looks it up. Masked writes and command writes take more
 * than one pass: the first pass returns false, the answer is captured in members, and the next
 * pass for the same statement continues from there. BeginTransaction must run first, since it
 * drops the answers, write keys and awaited requests that these steps share.
 */
#include "xlvyr/translators/modbus_translator.h"

#include <cmath>
#include <cstring>
#include <string>

#include "tools/fast_cast.h"
#include "tools/format.h"
#include "tools/strtol32.h"
#include "tools/zrxmsg.h"
#include "vyr/tree/vyrobj.h"
#include "xlvyr/files/map_files.h"
#include "xlvyr/files/tree_files.h"
#include "xlvyr/modbus/modbus_formatter.h"
#include "xlvyr/modbus/modbus_transaction.h"

namespace XLVYR {

namespace {

bool IsVoidOrAbsent(const DUQType* argument) {
  return !argument || argument->isKind(DUQKind::VoidType);
}

bool IsReadable(const TranslationInfo& entry) {
  return entry.RequestType == "R" || entry.RequestType == "RW";
}

// These formats cover only some bits of a register, so PrepareWrite sends them through a read and
// merge instead of a plain write.
bool IsMasked(int32_t format) {
  return format == MBF_MaskedBool || format == MBF_InvertedMaskedBool;
}

// Array writes take their values from the map's text, not from the statement argument.
bool IsArray(int32_t format) {
  return format == MBF_U16_21_ARRAY || format == MBF_U16_12_ARRAY;
}

bool IsAscii(int32_t format) {
  return format == MBF_ASCII || format == MBF_ASCII_Reverse;
}

}  // namespace

ModbusTranslator::ModbusTranslator(uint32_t deviceId) : MappedTranslator(deviceId) {
  mResponses.reserve(11);
}

ModbusTranslator::~ModbusTranslator() = default;

const ZRString& ModbusTranslator::RtuTranslatorName() {
  // Allocated once and never deleted, so the returned reference stays valid even while other
  // static objects are destroyed at process exit.
  static const ZRString* name = new ZRString("MODRTU");
  return *name;
}

const ZRString& ModbusTranslator::TcpTranslatorName() {
  static const ZRString* name = new ZRString("MODTCP");
  return *name;
}

// The base class uses this name for the map's trace name and for each cache it builds.
void ModbusTranslator::GetTranslatorName(ZRString& out) {
  out = RtuTranslatorName();
}

// The state is cleared before the base call because that call throws when the tree or the map is
// missing; even then no earlier answer can be found.
void ModbusTranslator::BeginTransaction(XL::Transaction& main) {
  mResponses.clear();
  mSentReads.clear();
  mFailedSteps.clear();
  mWriteKeys.clear();
  mCaptureRequest = IRefPtr<XL::Request>();
  mCommandRequest = IRefPtr<XL::Request>();
  MappedTranslator::BeginTransaction(main);
}

// PrepareTimeSync gets the first say: when it returns true, the value it left in ready is the
// result and the statement itself is not prepared in this pass.
bool ModbusTranslator::PrepareStatement(uint32_t handle, uint32_t methodId, DUQType* argument,
                                        XL::Transaction& main, IRefPtr<XL::Transaction>& sub) {
  bool ready = true;
  if (PrepareTimeSync(main, sub, ready)) return ready;
  return MappedTranslator::PrepareStatement(handle, methodId, argument, main, sub);
}

bool ModbusTranslator::PrepareTimeSync(XL::Transaction&, IRefPtr<XL::Transaction>&, bool&) {
  return false;
}

// Going back to idle matters: while the state is anything else, ProcessDeviceResponse hands each
// answer that reaches that test to this method and neither captures nor keeps it.
void ModbusTranslator::TakeTimeSyncAnswer(ModbusRequest&, ModbusResponse&) {
  mTimeSyncState = kTimeSyncIdle;
}

// True without a request means that a command entry with an array format sends nothing here.
bool ModbusTranslator::PrepareResetCommand(const TranslationInfo&, XL::Transaction&,
                                           IRefPtr<XL::Transaction>&) {
  return true;
}

// False lets ProcessDeviceResponse carry on with the answer; true would end its handling there,
// with nothing kept or captured.
bool ModbusTranslator::TakeResetCheckAnswer(ModbusRequest&, ModbusResponse&) {
  return false;
}

DUQType* ModbusTranslator::ResetCommandResult(const TranslationInfo&, DUQType*) {
  return nullptr;
}

// ParseCommandValues asks with selector 0, gets -1 from this version and stores it as 65535 in its
// 16-bit slot.
int32_t ModbusTranslator::PasswordCandidate(uint16_t selector) {
  return selector == 2 ? 1 : -1;
}

void ModbusTranslator::LoadTree(IRefPtr<TranslationTree>& out, uint32_t deviceId) {
  out = GetTranslationTree(static_cast<int32_t>(deviceId));
}

void ModbusTranslator::LoadMap(IRefPtr<TranslationMap>& out, uint32_t deviceId) {
  out = GetTranslationMap(static_cast<int32_t>(deviceId));
}

namespace {

ModbusRequest& AsModbusRequest(XL::Request& request) {
  auto* r = FastCast<ModbusRequest>(&request);
  if (!r) throw ZRXmsg("Not modbus request");
  return *r;
}

}  // namespace

bool ModbusTranslator::IsWriteRequest(XL::Request& request) {
  return !AsModbusRequest(request).IsRead();
}

// The base class stamps the device's change time when such a request gets an answer with status
// okay.
bool ModbusTranslator::IsSetupWriteRequest(XL::Request& request) {
  return IsWriteRequest(request) && AsModbusRequest(request).ConfigWrite();
}

// An okay status alone is not enough, because the answer can still carry a Modbus error. Only a
// true result makes the base class reset the cached value's tick, so that the next read asks the
// meter again.
bool ModbusTranslator::IsWriteAcknowledged(XL::Response& response) {
  auto* r = FastCast<ModbusResponse>(&response);
  return r && r->Status() == XL::ResponseOkay && r->Error() == 0;
}

void ModbusTranslator::CreateTransaction(IRefPtr<XL::Transaction>& out, XL::Transaction& main) {
  IRefPtr<ModbusTransaction> transaction(new ModbusTransaction(&main));
  IRefPtr<TranslationMap> map;
  GetMap(map);
  if (map) transaction->SetConfig(map->TransactionConfig);
  out = IRefPtr<XL::Transaction>(transaction.Get());
}

ModbusTransaction& ModbusTranslator::AsModbusTransaction(const IRefPtr<XL::Transaction>& sub) {
  auto* t = FastCast<ModbusTransaction>(sub.Get());
  if (!t) throw ZRXmsg("Not ModbusTransaction");
  return *t;
}

// With fresh set, or with no sub yet, sub is replaced by a new transaction. The callers that pass
// true run only after PrepareWrite or PrepareCommandWrite has found no requests in sub, so no
// queued request is dropped.
void ModbusTranslator::AddToSub(const IRefPtr<ModbusRequest>& request, XL::Transaction& main,
                                IRefPtr<XL::Transaction>& sub, bool fresh) {
  if (fresh || !sub) CreateTransaction(sub, main);
  AsModbusTransaction(sub).AddRequest(IRefPtr<XL::Request>(request.Get()));
}

// The option is fetched on first use and then remembered for the life of this translator, so the
// requests and look-up keys of one request resolve a format the same way.
int32_t ModbusTranslator::EffectiveFormat(int32_t format) {
  if (!mFormatOptionKnown) {
    mFormatOption = GetFormatOption();
    mFormatOptionKnown = true;
  }
  return ModbusFormatter::Instance().EffectiveFormat(format, mFormatOption);
}

IRefPtr<ModbusRequest> ModbusTranslator::MakeReadRequest(const TranslationInfo& entry) {
  return ModbusRequest::Read(entry.ModbusAddress, entry.ParsedAddress(),
                             EffectiveFormat(entry.Format), entry.NumberOfRegisters, entry.Mask,
                             entry.CheckNotAvailable, entry.NotAvailableValue);
}

// Must carry the same fields as MakeReadRequest, with the format resolved the same way, or a kept
// answer would not be found. The address is passed by pointer, so the key must not outlive the
// entry.
ModbusReadKey ModbusTranslator::ReadKey(const TranslationInfo& entry) {
  return ModbusReadKey{
      &entry.ModbusAddress,    EffectiveFormat(entry.Format), entry.Mask,
      entry.NumberOfRegisters, entry.CheckNotAvailable,       entry.NotAvailableValue};
}

namespace {

// One look-up serves both key types. An answer whose status is not okay counts as absent, but one
// with an okay status and a Modbus error is still returned, so the caller has to check Error()
// itself.
template <class Key, class Responses>
ModbusResponse* FindKept(const Responses& responses, const Key& key) {
  const auto found = responses.find(key);
  if (found == responses.end() || found->second->Status() != XL::ResponseOkay) return nullptr;
  return found->second.Get();
}

}  // namespace

ModbusResponse* ModbusTranslator::FindAnswer(const ModbusRequestDescriptor& key) const {
  return FindKept(mResponses, key);
}

ModbusResponse* ModbusTranslator::FindAnswer(const ModbusReadKey& key) const {
  return FindKept(mResponses, key);
}

void ModbusTranslator::KeepAnswer(const ModbusRequestDescriptor& key, ModbusResponse& response) {
  // Looked up first: an answer kept already stays, and no entry is built to be dropped.
  mResponses.try_emplace(key, IRefPtr<ModbusResponse>(&response));
}

// Reads join the open sub-transaction, so those of several statements can travel together. The
// handle noted is that of the entry read, which for method 20 is the time source and not the
// statement's own handle.
void ModbusTranslator::AddRead(const TranslationInfo& entry, XL::Transaction& main,
                               IRefPtr<XL::Transaction>& sub) {
  AddToSub(MakeReadRequest(entry), main, sub, false);
  mSentReads.insert(entry.VYRHandle);
}

// Returns true when nothing more is to be sent, which includes statements that need no request at
// all, such as a read with a real argument or a write to an entry of type "R". Only the write
// paths can return false and ask for another pass.
bool ModbusTranslator::PrepareMappedStatement(const TranslationInfo& entry, const VYRObj& object,
                                              uint32_t methodId, DUQType* argument,
                                              XL::Transaction& main,
                                              IRefPtr<XL::Transaction>& sub) {
  switch (methodId) {
    case 20: {
      if (!IsVoidOrAbsent(argument)) return true;
      if (entry.HasReadTime && entry.ReadTimeHandle != 0) {
        if (const TranslationInfo* source = FindEntry(entry.ReadTimeHandle)) {
          AddRead(*source, main, sub);
        }
      }
      return true;
    }
    case 21:
      if (!IsReadable(entry) || !IsVoidOrAbsent(argument)) return true;
      AddRead(entry, main, sub);
      return true;
    case 22:
      if (entry.RequestType == "CW") return PrepareCommandWrite(entry, object, argument, main, sub);
      if (entry.RequestType == "W" || entry.RequestType == "RW") {
        return PrepareWrite(entry, object, argument, main, sub);
      }
      return true;
    default:
      return true;
  }
}

// If requests are already queued, they are closed off and false is returned, so the write is
// prepared in a later pass. An argument that yields no text or number ends the statement with true
// and nothing sent.
bool ModbusTranslator::PrepareWrite(const TranslationInfo& entry, const VYRObj& object,
                                    DUQType* argument, XL::Transaction& main,
                                    IRefPtr<XL::Transaction>& sub) {
  // A write starts a sub-transaction of its own.
  if (sub && sub->RequestCount() > 0) {
    sub->SetComplete(true);
    return false;
  }
  if (IsMasked(entry.Format)) return PrepareMaskedWrite(entry, object, argument, main, sub);
  IRefPtr<ModbusRequest> request;
  if (IsAscii(entry.Format)) {
    ZRString text;
    if (!PrepareStringWrite(argument, &object, entry, text)) return true;
    request = ModbusRequest::StringWrite(entry.ModbusAddress, entry.Format, text,
                                         entry.NumberOfRegisters, entry.ConfigWrite);
  } else if (IsArray(entry.Format)) {
    // The statement argument plays no part here: the registers written are the numbers listed in
    // the entry's WriteValueText.
    uint16_t values[kMaxCommandValues];
    const size_t n = ParseCommandValues(entry.WriteValueText, values);
    request = ModbusRequest::RawWrite(entry.ModbusAddress, entry.Format, values,
                                      static_cast<uint16_t>(n), entry.ConfigWrite);
  } else {
    if (entry.NumberOfRegisters == 0) {
      throw ZRXmsg("Invalid Number Of Registers set in map/tree file.");
    }
    double value = 0.0;
    if (!GetWriteNumber(argument, entry, value, &object)) return true;
    request = ModbusRequest::ValueWrite(entry.ModbusAddress, EffectiveFormat(entry.Format), value,
                                        entry.NumberOfRegisters, entry.Mask, entry.ConfigWrite);
  }
  AddToSub(request, main, sub, true);
  // ProcessDeviceResponse keeps the answer under this same descriptor, so the key leads from the
  // handle to the outcome of its write.
  mWriteKeys[entry.VYRHandle] = request->Descriptor();
  return true;
}

// Runs in two passes. The first sends a read of the whole register and returns false;
// ProcessDeviceResponse captures the answer; the second merges the new bits into the captured
// value and sends the write.
bool ModbusTranslator::PrepareMaskedWrite(const TranslationInfo& entry, const VYRObj& object,
                                          DUQType* argument, XL::Transaction& main,
                                          IRefPtr<XL::Transaction>& sub) {
  // Only one register is read, changed in its masked bits and written back.
  if (entry.NumberOfRegisters != 1) {
    throw MappedVYRException(4, ZRString("Not written: a masked boolean write takes one register, "
                                         "not ") +
                                    ULongToString(entry.NumberOfRegisters));
  }
  if (!mMaskedReadPending) {
    // The mask has all bits set instead of being entry.Mask, because the merge needs the bits
    // outside the entry's mask as well.
    IRefPtr<ModbusRequest> read =
        ModbusRequest::Read(entry.ModbusAddress, entry.Format, entry.NumberOfRegisters, 0xFFFFFFFF,
                            entry.CheckNotAvailable, entry.NotAvailableValue);
    AddToSub(read, main, sub, true);
    // The answer is recognised by the request's address. Holding a reference keeps the request
    // alive, so no later request can reuse that address and be mistaken for it.
    mCaptureRequest = IRefPtr<XL::Request>(read.Get());
    mMaskedReadPending = true;
    // Until a good answer comes, the read failed: the register's other bits are unknown.
    mCaptureFailed = true;
    mCapturedError = 0;
    mCapturedSingleRegister = false;
    sub->SetComplete(true);
    return false;
  }
  // The read is used once, whatever the write makes of it: a write that fails here must not
  // pass its capture to the next masked write.
  const bool single = mCapturedSingleRegister;
  mCapturedSingleRegister = false;
  mMaskedReadPending = false;
  double value = 0.0;
  if (mCaptureFailed) {
    // The code stays 0 when no answer came back, since it was reset when the read was sent.
    mFailedSteps[entry.VYRHandle] = mCapturedError;
  } else if (single && GetWriteNumber(argument, entry, value, &object)) {
    const uint32_t bits = ConvertMaskedBooleanWriteValue(entry, value);
    // With mask 0x0004, a captured 0x00F3 and value 1, the masked bits give 0x0004 and the kept
    // bits 0x00F3, so 0x00F7 is written. The inverted format turns value 1 into cleared bits and
    // writes 0x00F3.
    const uint32_t merged = (bits & entry.Mask) | (uint32_t{mCapturedValue} & ~entry.Mask);
    IRefPtr<ModbusRequest> request =
        ModbusRequest::ValueWrite(entry.ModbusAddress, entry.Format, merged,
                                  entry.NumberOfRegisters, entry.Mask, entry.ConfigWrite);
    AddToSub(request, main, sub, true);
    sub->SetComplete(true);
    mWriteKeys[entry.VYRHandle] = request->Descriptor();
  }
  return true;
}

// mCommandWriteState drives the steps: 0 sends the upper registers if there are any, 1 sends the
// command register, and 2 waits for its answer, which sets the state back to 0. For value 131077
// (0x00020005) over two registers, 2 goes to the address plus one first, then 5 to the address
// itself.
bool ModbusTranslator::PrepareCommandWrite(const TranslationInfo& entry, const VYRObj& object,
                                           DUQType* argument, XL::Transaction& main,
                                           IRefPtr<XL::Transaction>& sub) {
  if (sub && sub->RequestCount() > 0) {
    sub->SetComplete(true);
    return false;
  }
  if (IsArray(entry.Format)) return PrepareResetCommand(entry, main, sub);
  double value = 0.0;
  if (mCommandWriteState == 0) {
    if (!GetWriteNumber(argument, entry, value, &object)) return true;
    const auto raw = static_cast<int64_t>(value);
    const int64_t upper = raw >> 16;
    // With a single register no upper write is sent, so this cleared flag is what lets the next
    // pass go on to the command.
    mCaptureFailed = false;
    if (entry.NumberOfRegisters != 1) {
      // The registers above the command register, bits 16 up of the value first.
      uint16_t words[kMaxCommandValues] = {};
      // On a little-endian host the first word receives bits 16 to 31 of the value, the next bits
      // 32 to 47, and so on. The array must hold at least four words for this copy.
      std::memcpy(words, &upper, sizeof upper);
      const auto count = static_cast<uint16_t>(
          std::min<size_t>(entry.NumberOfRegisters - size_t{1}, kMaxCommandValues));
      IRefPtr<ModbusRequest> upperWrite =
          ModbusRequest::RawWrite(OffsetRegisterAddress(entry.ModbusAddress, 1), MBF_U16_21_ARRAY,
                                  words, count, entry.ConfigWrite);
      AddToSub(upperWrite, main, sub, true);
      mCaptureRequest = IRefPtr<XL::Request>(upperWrite.Get());
      // Failure is assumed until a good answer clears it, so an upper write that gets no answer
      // also stops the command.
      mCaptureFailed = true;
      mCapturedError = 0;
    }
    mCommandWriteState = 1;
    // sub can still be null here, because a single-register command has created no transaction
    // yet.
    if (sub) sub->SetComplete(true);
    return false;
  }
  // The command register itself goes only after the upper registers were taken.
  if (mCaptureFailed) {
    mFailedSteps[entry.VYRHandle] = mCapturedError;
    mCaptureFailed = false;
    mCommandWriteState = 0;
    return true;
  }
  // The number is worked out again because the value from the first pass was local to that call.
  if (!GetWriteNumber(argument, entry, value, &object)) {
    mCommandWriteState = 0;  // nothing sent: no answer will end the command
    return true;
  }
  const auto low = static_cast<uint16_t>(static_cast<int64_t>(value));
  IRefPtr<ModbusRequest> command =
      ModbusRequest::RawWrite(entry.ModbusAddress, MBF_U16_21_ARRAY, &low, 1, entry.ConfigWrite);
  AddToSub(command, main, sub, true);
  mCommandRequest = IRefPtr<XL::Request>(command.Get());
  ModbusRequestDescriptor key = command->Descriptor();
  key.text = ZRString();  // its answer is kept without the register bytes
  mWriteKeys[entry.VYRHandle] = key;
  sub->SetComplete(true);
  mCommandWriteState = 2;
  return true;
}

// The order of the tests matters: reset checks and time sync claim their answers first, then the
// captured request is matched, then the command, and whatever is left is kept for FindAnswer.
void ModbusTranslator::ProcessDeviceResponse(XL::Request& request, XL::Response& response) {
  auto* modbusRequest = FastCast<ModbusRequest>(&request);
  if (!modbusRequest) throw ZRXmsg("Wrong translator");
  auto* modbusResponse = FastCast<ModbusResponse>(&response);
  if (!modbusResponse) throw ZRXmsg("Invalid response");
  if (TakeResetCheckAnswer(*modbusRequest, *modbusResponse)) return;
  if (mTimeSyncState != kTimeSyncIdle) {
    TakeTimeSyncAnswer(*modbusRequest, *modbusResponse);
    return;
  }
  // Only the answer to the masked-boolean read or to the command's upper registers is captured
  // (not kept): a refresh read answered in between must not pass for the register's value.
  if (&request != mCaptureRequest.Get()) {
    if (&request != mCommandRequest.Get()) {
      KeepAnswer(modbusRequest->Descriptor(), *modbusResponse);
      return;
    }
    ModbusRequestDescriptor key = modbusRequest->Descriptor();
    // The text is dropped just as PrepareCommandWrite drops it from its write key; if only one
    // side did so, the command's answer would not be found.
    key.text = ZRString();
    mCommandWriteState = 0;
    mCommandRequest = IRefPtr<XL::Request>();
    KeepAnswer(key, *modbusResponse);
    return;
  }
  mCaptureRequest = IRefPtr<XL::Request>();
  // Only a good answer gives the register's value.
  if (modbusResponse->Status() == XL::ResponseOkay && modbusResponse->Error() == 0) {
    mCapturedSingleRegister = modbusRequest->Descriptor().registerCount == 1;
    // The detour through a signed 64-bit integer keeps the low 16 bits, so -1 becomes 0xFFFF;
    // converting a negative double straight to an unsigned type is undefined in C++.
    mCapturedValue = static_cast<uint16_t>(static_cast<int64_t>(modbusResponse->GetValue()));
    mCaptureFailed = false;
  } else {
    mCapturedSingleRegister = false;
    mCaptureFailed = true;
    mCapturedError = static_cast<uint16_t>(modbusResponse->Error());
  }
}

// Reads a comma-separated list into at most kMaxCommandValues slots, sets the rest to zero and
// returns how many were filled. Empty items take no slot, so "1,,2" gives 1 and 2, and an empty
// text gives 0. Each position reported for a PASS item is an index into values, not into the
// list's items.
size_t ModbusTranslator::ParseCommandValues(const ZRString& text,
                                            uint16_t (&values)[kMaxCommandValues],
                                            std::vector<uint16_t>* passwordPositions) {
  std::memset(values, 0, sizeof values);
  size_t n = 0;
  const std::string_view all = text.View();
  size_t start = 0;
  while (start <= all.size() && n < kMaxCommandValues) {
    size_t end = all.find(',', start);
    if (end == std::string_view::npos) end = all.size();
    const std::string token(all.substr(start, end - start));
    start = end + 1;
    if (token.empty()) continue;
    if (token.find("PASS") != std::string::npos) {
      if (passwordPositions) passwordPositions->push_back(static_cast<uint16_t>(n));
      values[n++] = static_cast<uint16_t>(PasswordCandidate(0));
    } else {
      values[n++] = static_cast<uint16_t>(StrToLong32(token.c_str(), 10).value);
    }
  }
  return n;
}

// Keeps everything up to and including the first colon and shifts only the number after it:
// "1:40001" with delta 1 becomes "1:40002". The number is written anew, so leading zeros are lost.
ZRString ModbusTranslator::OffsetRegisterAddress(const ZRString& address, int32_t delta) {
  const std::string_view text = address.View();
  const size_t colon = text.find(':');
  const std::string_view unit =
      colon == std::string_view::npos ? std::string_view() : text.substr(0, colon + 1);
  const std::string rest(colon == std::string_view::npos ? text : text.substr(colon + 1));
  const StrToLong32Result number = StrToLong32(rest.c_str(), 10);
  return ZRString(unit) + LongToString(number.value + delta);
}

// Codes 1 and 2 map to exception code 4, and all others, including unknown ones, to 5. The text is
// set on every path and points to a string literal, so the caller never frees it.
void ModbusTranslator::ExceptionText(uint16_t code, uint32_t& exceptionCode, const char*& text) {
  exceptionCode = 5;
  switch (code) {
    case 1:
      exceptionCode = 4;
      text = "Illegal Function";
      return;
    case 2:
      exceptionCode = 4;
      text = "Illegal Data Address";
      return;
    case 3:
      text = "Illegal Data Value";
      return;
    case 4:
      text = "Slave Device Failure";
      return;
    case 5:
      text = "Acknowledge Exception";
      return;
    case 6:
      text = "Slave Device Busy";
      return;
    case 7:
      text = "Negative Acknowledge Exception";
      return;
    case 8:
      text = "Memory Parity Error";
      return;
    case 10:
      text = "Gateway Path Unavailable";
      return;
    case 11:
      text = "No Response From Target Device";
      return;
    case kModbusNotAvailableCode:
      text = "Not Available";
      return;
    default:
      text = "Unknown Modbus Exception";
      return;
  }
}

// The argument must not be null: the exception is built in its blob and so lives only as long as
// that blob.
DUQType* ModbusTranslator::MakeModbusException(DUQType* argument, uint16_t code) {
  uint32_t exceptionCode = 5;
  const char* text = "";
  ExceptionText(code, exceptionCode, text);
  MemoryBlob* blob = argument->blob();
  return new (blob) ExceptionType(blob, exceptionCode, *argument, text);
}

// The value is truncated first, so 1.9 counts as 1 and -0.5 as 0, while 2 throws. The result sets
// or clears all 32 bits, and the caller must cut it down to the entry's mask.
uint32_t ModbusTranslator::ConvertMaskedBooleanWriteValue(const TranslationInfo& entry,
                                                          double value) {
  if (!IsMasked(entry.Format)) {
    throw ZRXmsg("ConvertMaskedBooleanWriteValue may only be called for masked boolean formats.");
  }
  const auto v = static_cast<int64_t>(std::trunc(value));
  if (v != 0 && v != 1) {
    throw ZRXmsg("ConvertMaskedBooleanWriteValue expects an input value of 1 or 0.");
  }
  const uint32_t bits = v == 1 ? 0xFFFFFFFF : 0;
  return entry.Format == MBF_InvertedMaskedBool ? ~bits : bits;
}

// Unlike the write conversion, this one accepts any number: the inverted format gives 1 for 0 and
// 0 for everything else, while the plain format passes the truncated value on, so 3 stays 3.
uint16_t ModbusTranslator::ConvertMaskedBoolStringValue(double value,
                                                        const TranslationInfo& entry) {
  if (!IsMasked(entry.Format)) {
    throw ZRXmsg("ConvertMaskedBoolStringValue may only be called for masked boolean formats.");
  }
  const auto v = static_cast<int64_t>(std::trunc(value));
  if (entry.Format == MBF_InvertedMaskedBool) return v == 0 ? 1 : 0;
  return static_cast<uint16_t>(v);
}

}  // namespace XLVYR
