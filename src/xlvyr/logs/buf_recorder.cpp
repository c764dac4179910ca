/*
 * Keeps the latest records of a log in a ring of mDepth slots and answers reads by record number.
 * StoreRecord fills the slot for mNextRecordNumber and then advances it; GetLogs takes a slot only
 * if it still holds the number asked for. Auxiliary values lie beside the ring in one bounded list
 * per channel. For saving they are written as hex text into registers of a private, reduced tree,
 * and RestoreAuxFromTree reads them back from such a tree. CheckCachedTree tells whether a cached
 * tree fits this recorder's inputs and depth.
 */
#include "xlvyr/logs/buf_recorder.h"

#include <algorithm>
#include <cstdio>

#include "tools/paths.h"
#include "vyr/tree/registerclasses.h"
#include "vyr/typescpp/duqtypes.h"
#include "xl/program_translator.h"

namespace XLVYR {

namespace {

constexpr uint32_t kEventLogClass = 31;
constexpr uint32_t kStringRegisterClass = 47;

ExceptionType* NotAvailable(MemoryBlob* blob) {
  return DUQNew<ExceptionType>(blob, 5u, *DUQNew<VoidType>(blob), "Not Available");
}

}  // namespace

ZRString AuxValuesToHex(const std::vector<uint64_t>& values) {
  std::string text;
  text.reserve(16 * values.size());
  // Sixteen digits and the terminating zero that snprintf writes.
  char digits[17];
  for (uint64_t v : values) {
    // The fixed width makes separators needless: {1, 255} becomes "0000000000000001" followed by
    // "00000000000000ff".
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(v));
    text.append(digits, 16);
  }
  return ZRString(std::string_view(text));
}

std::vector<uint64_t> AuxValuesFromHex(std::string_view text, size_t limit) {
  std::vector<uint64_t> values;
  // An incomplete group at the end is ignored, so 35 characters give 2 values. Beyond the limit,
  // the values at the end of the text are the ones left out.
  const size_t n = std::min(text.size() / 16, limit);
  values.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    uint64_t v = 0;
    for (char c : text.substr(16 * i, 16)) {
      // A character that is not a hex digit counts as 0 and does not stop the reading.
      uint64_t d = 0;
      if (c >= '0' && c <= '9')
        d = static_cast<uint64_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        d = static_cast<uint64_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        d = static_cast<uint64_t>(c - 'A' + 10);
      // Sixteen shifts of 4 bits fill the 64 bits exactly. A group ending in "1a" after zeros
      // gives 1 * 16 + 10 = 26.
      v = v << 4 | d;
    }
    values.push_back(v);
  }
  return values;
}

BufRecorder::BufRecorder(const ZRString& translatorName, int32_t deviceId, const ModuleObj& module,
                         const RegisterObj& logRegister, const TreeReader& tree,
                         uint32_t nextRecordNumber, const ZRString& logDirectory)
    : mKey(MakeLogKey(deviceId, logRegister.Handle())),
      mTranslatorName(translatorName),
      mDeviceId(deviceId),
      mLogHandle(logRegister.Handle()),
      mModuleHandle(module.Handle()),
      mTree(std::make_unique<ObjList>()),
      mNextRecordNumber(nextRecordNumber),
      mLogDirectory(logDirectory) {
  mChannels.reserve(11);
  mTree->SetName(tree.Name());
  // The recorder works on a clone, so the outputs added later by AuxRegister do not show up in the
  // caller's tree.
  mTree->Insert(module.Clone());
  const ZRString zero("0u");
  const ZRString label = logRegister.GetLabel();
  const ZRString comment = logRegister.GetComment();
  // The log register is built anew with the value text "0u" in place of its current value; name,
  // label and comment are kept.
  mTree->Insert(std::make_unique<RegisterObj>(
      logRegister.Handle(), logRegister.ClassId(), logRegister.ParentHandle(),
      logRegister.GetName(), &zero, logRegister.HasLabel() ? &label : nullptr, &comment));

  if (const CompleteHandleList* inputs = module.Inputs()) {
    for (const CompleteObjectHandle& h : *inputs) mChannels.push_back(h.Handle());
    uint32_t firstBlock = 0;
    if (module.InputClasses() && module.InputClasses()->Count() > 0)
      firstBlock = module.InputClasses()->Describe(0).endRange;
    // Only the inputs of the first class block count as values, and handle 0 is not counted. With
    // endRange 3 and inputs {10, 0, 12, 13, 14}, n is 3 and mValueCount is 2, while mChannels
    // keeps all five.
    const size_t n = std::min<size_t>(firstBlock, mChannels.size());
    mValueCount = static_cast<uint32_t>(
        std::count_if(mChannels.begin(), mChannels.begin() + n, [](uint32_t h) { return h; }));
  }

  const VYRObj* depthRegister = nullptr;
  // The depth comes from the caller's tree and must be known before ResetRing, which sizes the
  // ring by it.
  mDepth = ReadSetupRegisters(&module, tree, &depthRegister);
  if (mDepth == 0) throw ZRXmsg("Log Depth register can not have zero value.");
  // A log without value inputs goes no further unless it is of the event log class. mConfigured is
  // set only past this point.
  if (!depthRegister || (mValueCount == 0 && logRegister.ClassId() != kEventLogClass)) return;
  mTree->Insert(depthRegister->Clone());
  mConfigured = true;
  ResetRing();
}

BufRecorder::~BufRecorder() = default;

void BufRecorder::ResetRing() {
  // Replaces every slot, so whatever the ring held is gone and its size is mDepth again.
  mRing.assign(mDepth, LogRecord{});
}

bool BufRecorder::Append(double, DUQType*, uint64_t, uint32_t) {
  throw ZRXmsg("Not supported type of record value");
}

bool BufRecorder::Append(double, const std::vector<DUQType*>&, uint64_t, uint32_t) {
  throw ZRXmsg("Not supported type of record value");
}

void BufRecorder::Clear() {
  mAuxChannels.clear();
  // The record number is not set back: numbering continues after a clear, so a number is not given
  // out twice.
  mFullRewrite = true;
  ResetRing();
}

ZRString BufRecorder::RecorderId() const {
  return FormatRecorderId(mTranslatorName, mDeviceId, mLogHandle);
}

ZRString BufRecorder::GetDirectory() const {
  const ZRString directory = DeviceLogDirectory(mLogDirectory, mTranslatorName, mDeviceId);
  // Runs on each call, so asking for the data file's name through GetDataFileName touches the file
  // system too.
  EnsureDirectory(directory);
  return directory;
}

ZRString BufRecorder::GetDataFileName() const {
  return JoinPath(GetDirectory(), RecorderId() + ".vyr");
}

uint32_t BufRecorder::ReadSetupRegisters(const ModuleObj* module, const TreeReader& tree,
                                         const VYRObj** depthRegister) {
  // Zero means no usable depth: CheckCachedTree takes it as a mismatch, the constructor as an
  // error. A missing or wrong setup register raises an exception instead.
  if (!module) return 0;
  const HandleList* setups = module->Setups();
  if (!setups || setups->empty()) throw ZRXmsg("Required log setup registers missing.");
  // The first setup handle is taken as the depth register; the others are not looked at.
  const VYRObj* object = tree.Find(setups->front());
  if (!object) throw ZRXmsg("Log depth register missing from tree.");
  const auto* bounded = dynamic_cast<const BoundedObj*>(object);
  if (!bounded) throw ZRXmsg("Log depth register not BoundedObj type.");
  uint32_t depth = 0;
  {
    // The value may live in this blob, so the number is copied out before the block ends.
    RegisteredMemoryBlob scratch(4096);
    const DUQType* value = bounded->GetValueIfSet(&scratch);
    // A value that is unset or not numeric leaves the depth at 0. A negative one becomes a large
    // unsigned number, -1 being 4294967295, and meets the same upper limit test below.
    if (DUQIsA<NumericType>(value))
      depth = static_cast<uint32_t>(static_cast<const NumericType*>(value)->asSigned());
  }
  if (depth > kMaxDepth) throw ZRXmsg("Depth register value too large");
  if (depthRegister) *depthRegister = bounded;
  return depth;
}

DUQType* BufRecorder::GetLogs(DUQType* argument) {
  MemoryBlob* blob = argument->blob();
  try {
    if (!argument->isKind(DUQKind::RangeType)) {
      return DUQNew<ExceptionType>(blob, 3u, *DUQNew<VoidType>(blob), "Wrong Data Type");
    }
    const auto* range = static_cast<const RangeType*>(argument);
    // The range is read as signed numbers, as clients have always sent it.
    int32_t first = static_cast<int32_t>(range->first());
    const int32_t last = static_cast<int32_t>(range->last());
    // A negative start is raised to 0, but a negative end means that no record can match.
    if (first < 0) first = 0;
    if (last < 0) return NotAvailable(blob);
    // The differences wrap as 32-bit numbers do; read as signed, as they always were.
    const auto oldest = static_cast<int32_t>(mNextRecordNumber - mDepth);
    const auto newest = static_cast<int32_t>(mNextRecordNumber - 1u);
    // With next number 1000 and depth 100 the ring covers 900 to 999, so a request for 950 to 2000
    // reads 950 to 999. With next number 30 the oldest comes out as -70 and the 0 takes over.
    const int32_t low = std::max({first, oldest, 0});
    const int32_t high = std::min(last, newest);
    auto* answer = DUQNew<DUQStrucArray<LogRecordType>>(blob);
    uint32_t appended = 0;
    // The counter has 64 bits so that the step past a high of 2147483647 does not overflow.
    for (int64_t n = low; n <= high && mDepth > 0; ++n) {
      const auto number = static_cast<uint32_t>(n);
      const LogRecord& element = Element(number);
      // Skips a slot that holds no valid record or holds one with another number.
      if (!element.Valid || element.Number != number) continue;
      LogRecordType* record = GetRecord(number, blob);
      if (!record) continue;
      answer->appendCopy(record);
      ++appended;
      // A record whose first value is a waveform ends the answer: if 5, 6 and 7 are all waveforms,
      // only 5 is returned and the client must ask again from 6.
      const DUQTypeContainer* values = record->valuesField();
      if (values && values->count() > 0 && values->at(0) &&
          values->at(0)->isKind(DUQKind::WaveformType))
        break;
      // Reading starts at the low end, so the limit cuts off the newest records and a client can
      // go on from the last number it got.
      if (appended == kMaxRecordsPerRead) break;
    }
    // Comes after the loop, when the answer has been given its copies of the records.
    ReleaseRecords();
    if (appended == 0) return NotAvailable(blob);
    return answer;
  } catch (const Platform::ComError& e) {
    // The order of the handlers matters: ZRXmsg and Except_type pass through unchanged and would
    // otherwise end up in the last one, losing their message.
    throw ZRXmsg("Could not get logs from the log recorder buffer. Reason: " + ComErrorText(e));
  } catch (const ZRXmsg&) {
    throw;
  } catch (Except_type) {
    throw;
  } catch (...) {
    throw ZRXmsg("An unknown error occurred in BufRecorder::GetLogs");
  }
}

DUQType* BufRecorder::GetLogPosition(DUQType* argument) const {
  // This is one past the newest record. The argument serves only to supply the blob.
  return DUQNew<UnsignedType>(argument->blob(), mNextRecordNumber);
}

RegisterObj* BufRecorder::AuxRegister(uint32_t channel) {
  // Channels count down from the base, so channel 3 has the handle kAuxChannelBase - 3; channel 0
  // stands for the single auxiliary value.
  const uint32_t handle = channel == 0 ? kAuxValueHandle : kAuxChannelBase - channel;
  auto* module = dynamic_cast<ModuleObj*>(mTree->Find(mModuleHandle));
  if (!module) return nullptr;
  const HandleList* outputs = module->Outputs();
  if (outputs && std::find(outputs->begin(), outputs->end(), handle) != outputs->end()) {
    if (auto* existing = dynamic_cast<RegisterObj*>(mTree->Find(handle))) return existing;
  }
  // A register already in the tree is reused even if the module does not list it, so no handle is
  // inserted twice.
  if (auto* existing = dynamic_cast<RegisterObj*>(mTree->Find(handle))) return existing;
  const ZRString name =
      channel == 0 ? ZRString("AuxValue") : "AuxChannel" + ZRString(std::to_string(channel));
  const ZRString empty;
  auto reg = std::make_unique<RegisterObj>(handle, kStringRegisterClass, mModuleHandle, name,
                                           nullptr, nullptr, &empty);
  // Starts from a copy of the present outputs, because SetOutputs replaces the whole list.
  auto list = std::make_unique<HandleList>(outputs ? *outputs : HandleList{});
  list->push_back(handle);
  module->SetOutputs(std::move(list));
  // The tree owns the register from here on; the caller gets a plain pointer into it.
  return static_cast<RegisterObj*>(mTree->Insert(std::move(reg)).first);
}

void BufRecorder::StoreRecord(double time, RefBase* object, uint64_t auxValue,
                              uint32_t auxChannel) {
  // Overwrites whatever the slot held before. The slot, the record's Number and the final
  // increment must all use the same value, so the increment comes last.
  LogRecord& element = Element(mNextRecordNumber);
  element.Saved = false;
  element.Valid = true;
  element.Releasable = false;
  element.Time = time;
  element.Number = mNextRecordNumber;
  element.Value = nullptr;
  element.Object = object;
  mRecordsDirty = true;
  // Zero means "none" for both the value and the channel, and the record itself is stored either
  // way.
  if (auxValue != 0 && auxChannel != 0) AppendAuxValue(auxValue, auxChannel);
  ++mNextRecordNumber;
}

void BufRecorder::AppendAuxValue(uint64_t value, uint32_t channel) {
  if (value == 0 || mDepth == 0 || channel == 0) return;
  // The limit applies to new channels only; known ones go on taking values. It is tested before
  // the lookup below, which would create the entry.
  if (!mAuxChannels.count(channel) && !AcceptsNewAuxChannel()) {
    ReportLogFileProblem("Too many auxiliary channels for the log " + RecorderId());
    return;
  }
  IRefPtr<AuxVector>& vector = mAuxChannels[channel];
  if (!vector) {
    vector = new AuxVector(11);
    mFullRewrite = true;  // the data log's layout changes
  }
  // The oldest values make room: at depth 3, adding 8 to {5, 6, 7} leaves {6, 7, 8}.
  vector->Values.push_back(value);
  mAuxDirty = true;
  while (vector->Values.size() > mDepth) vector->Values.erase(vector->Values.begin());
}

bool BufRecorder::HasAuxValue(uint64_t value, uint32_t channel) const {
  if (value == 0 || mDepth == 0 || channel == 0) return false;
  // Uses find, since looking must not create a channel. A value already pushed out by newer ones
  // is no longer found.
  const auto it = mAuxChannels.find(channel);
  if (it == mAuxChannels.end() || !it->second) return false;
  const auto& values = it->second->Values;
  return std::find(values.begin(), values.end(), value) != values.end();
}

void BufRecorder::WriteAuxRegisters(MemoryBlob* blob) {
  if (!mTree->Find(mModuleHandle)) return;
  const auto setText = [&](RegisterObj* reg, const ZRString& text) {
    if (reg) reg->SetValue(DUQMakeChar08Array(blob, text.View(), true));
  };
  // The single value goes into channel 0's register. AuxRegister creates registers as needed, so
  // this call can add objects and outputs to the tree.
  setText(AuxRegister(0), AuxValuesToHex({mAuxValue}));
  for (const auto& [channel, vector] : mAuxChannels)
    if (vector) setText(AuxRegister(channel), AuxValuesToHex(vector->Values));
}

void BufRecorder::ClearAuxRegisterValues() {
  // Looks registers up directly and not through AuxRegister, so that clearing does not create any.
  if (auto* reg = dynamic_cast<RegisterObj*>(mTree->Find(kAuxValueHandle)))
    reg->SetValueText(nullptr);
  for (const auto& entry : mAuxChannels)
    if (auto* reg = dynamic_cast<RegisterObj*>(mTree->Find(kAuxChannelBase - entry.first)))
      reg->SetValueText(nullptr);
}

void BufRecorder::RestoreAuxFromTree(const TreeReader& tree) {
  RegisteredMemoryBlob scratch(4096);
  const auto textOf = [&](uint32_t handle, std::string& out) {
    const auto* reg = dynamic_cast<const RegisterObj*>(tree.Find(handle));
    if (!reg) return false;
    const DUQType* value = reg->GetValueIfSet(&scratch);
    if (!DUQIsA<CharArrayBase>(value)) return false;
    // Copied into a string of its own, because the value may lie in the scratch blob.
    out = static_cast<const CharArrayBase*>(value)->text();
    return true;
  };
  std::string text;
  // The tree is not asked which channels it has: every possible handle is tried, and a gap does
  // not end the search.
  for (uint32_t c = 1; c <= kMaxRestoredAuxChannel; ++c) {
    if (!textOf(kAuxChannelBase - c, text)) continue;
    IRefPtr<AuxVector> vector = new AuxVector(mDepth);
    // Replaces any list the channel had and takes at most mDepth values, the same bound that
    // AppendAuxValue keeps.
    vector->Values = AuxValuesFromHex(text, mDepth);
    mAuxChannels[c] = vector;
  }
  if (textOf(kAuxValueHandle, text)) {
    const auto values = AuxValuesFromHex(text, 1);
    // Text shorter than 16 digits gives no value and leaves mAuxValue as it was.
    if (!values.empty()) mAuxValue = values.front();
  }
}

std::unique_ptr<ObjList> BufRecorder::TreeForSaving(const ZRString* logValueText) const {
  auto copy = std::make_unique<ObjList>();
  copy->SetName(mTree->Name());
  for (const ObjList::Entry& e : *mTree) {
    // Everything but the log register is cloned; that one is rebuilt so that it carries the given
    // text, while mTree stays unchanged.
    if (e.handle != mLogHandle) {
      copy->Insert(e.object->Clone());
      continue;
    }
    // Built around the text unchecked: it is the printed form of values that read back.
    const VYRObj& reg = *e.object;
    VYRObjArgs args;
    args.handle = reg.Handle();
    args.classId = reg.ClassId();
    args.parent = reg.ParentHandle();
    args.name = reg.GetName();
    // Set only when there is a label, so that having none stays different from having an empty
    // one.
    if (reg.HasLabel()) args.label = reg.GetLabel();
    args.comment = reg.GetComment();
    copy->Insert(std::make_unique<RegisterObj>(std::move(args), logValueText));
  }
  return copy;
}

const RegisterObj* BufRecorder::CheckCachedTree(const TreeReader& cached,
                                                bool requireSameInputCount) const {
  const auto* reg = dynamic_cast<const RegisterObj*>(cached.Find(mLogHandle));
  if (!reg) return nullptr;
  // Handle 0 means no parent, and a log register without one does not fit.
  const VYRObj* parent = reg->ParentHandle() ? cached.Find(reg->ParentHandle()) : nullptr;
  if (!parent) return nullptr;
  const auto* module = dynamic_cast<const ModuleObj*>(parent);
  // In strict mode the parent must be this very module; otherwise another module handle is
  // accepted if the tests below pass.
  if (requireSameInputCount && (!module || module->Handle() != mModuleHandle)) return nullptr;
  if (module) {
    const CompleteHandleList* inputs = module->Inputs();
    const size_t count = inputs ? inputs->size() : 0;
    if (requireSameInputCount && count != mChannels.size()) return nullptr;
    // Equal counts must agree handle by handle, in order: for channels {10, 12}, a cached {12, 10}
    // is refused in both modes. A cached {10, 12, 14} passes this step only when
    // requireSameInputCount is false.
    if (count == mChannels.size())
      for (size_t i = 0; i < count; ++i)
        if ((*inputs)[i].Handle() != mChannels[i]) return nullptr;
  }
  // A parent that is not a module gives depth 0 and is refused here. A cached module without a
  // valid depth register raises ZRXmsg, so callers must expect an exception as well as null.
  const uint32_t depth = ReadSetupRegisters(module, cached);
  if (depth == 0 || depth != mDepth) return nullptr;
  return reg;
}

}  // namespace XLVYR
