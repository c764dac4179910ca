/*
 * Turns appended values into fixed-size records and moves them between the ring in memory and a
 * binary file. Save writes either the unsaved slots or the whole file and then drops the saved
 * objects, so GetRecord may have to fetch one again through ReloadRecord. Restore checks the
 * header first, because the later offsets are computed from this recorder's own configuration,
 * which the header must match. SlotBytes and ParseSlot are two sides of one layout and have to
 * change together, as do SaveHeaderData and RestoreHeaderData.
 */
#include "xlvyr/logs/datalog_rec.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/atomic_file.h"
#include "platform/regular_file.h"
#include "tools/byteorder.h"
#include "vyr/typescpp/duqtypes.h"

namespace XLVYR {

namespace {

// Closes the descriptor on every path out of a save.
class FileCloser {
 public:
  explicit FileCloser(int fd) : mFd(fd) {}
  ~FileCloser() {
    if (mFd >= 0) ::close(mFd);
  }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;
  // The checked close: false when the system reports a late write failure.
  bool Close() {
    // The descriptor is given up before the close, so the destructor does not close it a second
    // time, even when this close fails.
    const int fd = mFd;
    mFd = -1;
    return ::close(fd) == 0;
  }

 private:
  int mFd;
};

void AppendCrcOf(std::string& out, size_t from) {
  AppendU16BE(out, Crc16Modbus(out.size() - from, out.data() + from));
}

}  // namespace

// The size is checked here without auxiliary channels; AcceptsNewAuxChannel applies the same limit
// when one more is to be added.
DataLogRecorder::DataLogRecorder(const ZRString& translatorName, int32_t deviceId,
                                 const ModuleObj& module, const RegisterObj& logRegister,
                                 const TreeReader& tree, uint32_t nextRecordNumber,
                                 const ZRString& logDirectory)
    : BufRecorder(translatorName, deviceId, module, logRegister, tree, nextRecordNumber,
                  logDirectory),
      mFileName(GetDataFileName()) {
  // A configuration whose file the reader would refuse would lose every record at restart.
  if (mConfigured && FileSize(0) > kMaxFileSize)
    throw ZRXmsg("Log configuration too large for its data log file: " + RecorderId());
}

// The products are formed in 64 bits so that slot size times depth does not wrap. With 2 channels,
// 2 values per record and depth 100 the header takes 54 bytes, the slots 32 * 100 = 3200 and the
// trailer 4, in all 3258; an auxiliary channel adds 8 * 101 = 808.
uint64_t DataLogRecorder::FileSize(uint64_t auxChannels) const {
  return HeaderSize() + static_cast<uint64_t>(SlotSize()) * mDepth +
         auxChannels * 8 * (static_cast<uint64_t>(mDepth) + 1) + 4;
}

bool DataLogRecorder::Append(double time, const std::vector<DUQType*>& values, uint64_t auxValue,
                             uint32_t auxChannel) {
  // An empty list stores nothing but counts as success. Too few values raise before the ring is
  // touched, and values past mValueCount are ignored.
  if (values.empty()) return true;
  if (values.size() < mValueCount)
    throw DUQType::BadIndex(static_cast<uint32_t>(values.size()), mValueCount);
  IRefPtr<DataRecord> record = new DataRecord(mValueCount);
  for (uint32_t i = 0; i < mValueCount; ++i) {
    const DUQType* v = values[i];
    DataValue& out = record->Values[i];
    // A null value becomes kind 0. The boolean test comes before the numeric one, because a
    // boolean is a NumericType too and would otherwise be stored as kind 2. What is neither
    // becomes kind 1.
    if (!v) {
      out = {0, 0.0};
    } else if (v->isKind(DUQKind::BooleanType)) {
      out = {3, static_cast<const NumericType*>(v)->asFloat64()};
    } else if (DUQIsA<NumericType>(v)) {
      out = {2, static_cast<const NumericType*>(v)->asFloat64()};
    } else {
      out = {1, 0.0};
    }
  }
  StoreRecord(time, record.Get(), auxValue, auxChannel);
  return true;
}

// The order of the fields is fixed, because RestoreHeaderData reads them by offset: the depth at
// 20, the number of auxiliary channels at 32, the channel handles from 44 on.
std::string DataLogRecorder::SaveHeaderData() const {
  std::string h;
  h.reserve(HeaderSize());
  h.append(reinterpret_cast<const char*>(kMagic), 4);
  AppendU32BE(h, kVersion);
  AppendU32BE(h, HeaderSize());
  AppendU32BE(h, mModuleHandle);
  AppendU32BE(h, mLogHandle);
  AppendU32BE(h, mDepth);
  AppendU32BE(h, static_cast<uint32_t>(mAuxValue >> 32));
  AppendU32BE(h, static_cast<uint32_t>(mAuxValue));
  AppendU32BE(h, static_cast<uint32_t>(mAuxChannels.size()));
  AppendU32BE(h, static_cast<uint32_t>(mChannels.size()));
  AppendU32BE(h, mValueCount);
  for (uint32_t c : mChannels) AppendU32BE(h, c);
  AppendCrcOf(h, 0);
  return h;
}

std::string DataLogRecorder::SlotBytes(uint32_t number, double time,
                                       const DataRecord& record) const {
  std::string s;
  s.reserve(SlotSize());
  AppendU32BE(s, number);
  AppendDoubleLE(s, time);
  for (uint32_t i = 0; i < mValueCount; ++i) {
    // A record with fewer values is filled up with kind 0, because a slot of another length would
    // break the fixed layout. For 2 values a slot has 4 + 8 + 2 * 9 + 2 = 32 bytes.
    const DataValue v = i < record.Values.size() ? record.Values[i] : DataValue{};
    s.push_back(static_cast<char>(v.kind));
    AppendDoubleLE(s, v.value);
  }
  AppendCrcOf(s, 0);
  return s;
}

std::string DataLogRecorder::AuxChannelData() const {
  std::string a;
  a.reserve(mAuxChannels.size() * 8 * (static_cast<size_t>(mDepth) + 1));
  for (const auto& [channel, vector] : mAuxChannels) {
    const size_t start = a.size();
    const auto& values = vector->Values;
    const size_t c = std::min<size_t>(values.size(), mDepth);
    AppendU32BE(a, channel);
    AppendU32BE(a, static_cast<uint32_t>(c));
    for (size_t i = 0; i < c; ++i) {
      AppendU32BE(a, static_cast<uint32_t>(values[i] >> 32));
      AppendU32BE(a, static_cast<uint32_t>(values[i]));
    }
    // Pads the block to its full length, so that the next channel starts where the reader expects
    // it. At depth 3 a channel with 2 values fills 8 + 16 = 24 bytes and gets 8 zero bytes.
    a.resize(start + 8 * (static_cast<size_t>(mDepth) + 1), '\0');
  }
  return a;
}

// A pending full rewrite goes straight to SaveWholeFile; otherwise an existing file is updated in
// place. ReleaseRecords runs only after a write has succeeded. A failure raises instead, and the
// unsaved records keep their objects for the next attempt.
void DataLogRecorder::Save() {
  if (!mConfigured) return;
  if (!mFullRewrite) {
    std::string reason;
    const int fd = Platform::OpenRegularFile(mFileName.Str(), O_RDWR | O_NOFOLLOW, reason);
    if (fd >= 0) {
      SaveChangedSlots(fd);
      ReleaseRecords();
      return;
    }
    // Only a missing file is written anew, and what stands at the name and is no file (a link,
    // a directory) is kept aside and replaced, never written through; any other failure is
    // tried again at the next save, so that a file which exists is never replaced by an empty
    // one on a passing error.
    if (errno != ENOENT && StateOfLogFile(mFileName) != LogFileState::NotRegular)
      throw ZRXmsg("A file open error occurred in DataLogRecorder::Save");
  }
  SaveWholeFile();
  ReleaseRecords();
}

// Takes over fd and closes it on errors too. The header is not rewritten here, so its depth and
// its count of auxiliary channels must already match memory; a change of either needs
// SaveWholeFile.
void DataLogRecorder::SaveChangedSlots(int fd) {
  FileCloser closer(fd);
  const uint32_t h = HeaderSize();
  const uint32_t s = SlotSize();
  std::vector<LogRecord*> written;
  for (LogRecord& element : mRing) {
    if (!element.Valid || element.Saved) continue;
    const auto* record = static_cast<const DataRecord*>(element.Object.Get());
    if (!record) continue;
    const std::string slot = SlotBytes(element.Number, element.Time, *record);
    // The record number picks the slot: with a 54-byte header, 32-byte slots and depth 100, record
    // 250 goes to slot 50 at offset 54 + 32 * 50 = 1654, over record 150.
    const int64_t offset = h + static_cast<int64_t>(s) * (element.Number % mDepth);
    if (!Platform::WriteAll(fd, slot.data(), slot.size(), offset))
      throw ZRXmsg("File write error 2 occurred in DataLogRecorder::SaveRecordData");
    written.push_back(&element);
  }
  if (mAuxDirty && !mAuxChannels.empty()) {
    const std::string aux = AuxChannelData();
    const int64_t offset = h + static_cast<int64_t>(s) * mDepth;
    if (!Platform::WriteAll(fd, aux.data(), aux.size(), offset))
      throw ZRXmsg("File write error 4 occurred in DataLogRecorder::SaveAuxChannelData");
  }
  // The records count as saved only once the disk has them.
  if (::fsync(fd) != 0 || !closer.Close())
    throw ZRXmsg("File write error 2 occurred in DataLogRecorder::SaveRecordData");
  for (LogRecord* element : written) element->Saved = true;
  mRecordsDirty = false;
  mAuxDirty = false;
}

// Builds the complete image in memory before it touches the file. ReloadRecord still reads the old
// file under the same name, so it has to run before that file is moved aside or replaced.
void DataLogRecorder::SaveWholeFile() {
  const uint32_t s = SlotSize();
  std::string image = SaveHeaderData();
  const size_t slotsStart = image.size();
  // Slots start as zero bytes. The CRC of an all-zero body is not zero, so ParseSlot rejects an
  // unwritten slot instead of taking it for record 0.
  image.resize(slotsStart + static_cast<size_t>(s) * mDepth, '\0');
  for (LogRecord& element : mRing) {
    if (!element.Valid) continue;
    IRefPtr<DataRecord> record = static_cast<DataRecord*>(element.Object.Get());
    // A record dropped after an earlier save comes back from the old file when it still
    // holds it; otherwise its slot stays empty.
    if (!record) record = ReloadRecord(element.Number);
    if (!record) continue;
    const std::string slot = SlotBytes(element.Number, element.Time, *record);
    std::memcpy(image.data() + slotsStart + static_cast<size_t>(s) * (element.Number % mDepth),
                slot.data(), slot.size());
  }
  image += AuxChannelData();
  image.append(reinterpret_cast<const char*>(kTrailer), 4);

  // The flag is cleared once the unusable file has been moved, so that later saves do not keep
  // aside the file written here.
  if (mKeepAsideOnSave) {
    KeepAsideBadFile(mFileName);
    mKeepAsideOnSave = false;
  } else {
    KeepAsideIfNotRegular(mFileName);
  }
  std::string reason;
  if (!Platform::WriteFileAtomically(mFileName.Str(), image.data(), image.size(), reason)) {
    // The directory may have gone: made again (with its parents) and tried once more.
    if (!EnsureDirectory(GetDirectory()) ||
        !Platform::WriteFileAtomically(mFileName.Str(), image.data(), image.size(), reason))
      throw ZRXmsg("File write error 1 occurred in DataLogRecorder::SaveHeaderData");
  }
  for (LogRecord& element : mRing)
    if (element.Valid) element.Saved = true;
  mRecordsDirty = false;
  mAuxDirty = false;
  mFullRewrite = false;
}

IRefPtr<DataRecord> DataLogRecorder::ParseSlot(const uint8_t* slot, uint32_t& number,
                                               double& time) const {
  // Number and time take 12 bytes and a value takes 9, so with 2 values the CRC follows a body of
  // 30 bytes. The outputs are set only when it holds.
  const uint32_t body = 12 + 9 * mValueCount;
  if (Crc16Modbus(body, slot) != LoadU16BE(slot + body)) return nullptr;
  number = LoadU32BE(slot);
  time = LoadDoubleLE(slot + 4);
  IRefPtr<DataRecord> record = new DataRecord(mValueCount);
  for (uint32_t i = 0; i < mValueCount; ++i) {
    const uint8_t* v = slot + 12 + 9 * static_cast<size_t>(i);
    record->Values[i] = {v[0], LoadDoubleLE(v + 1)};
  }
  return record;
}

IRefPtr<DataRecord> DataLogRecorder::ReloadRecord(uint32_t number) const {
  std::string reason;
  const int fd = Platform::OpenRegularFile(mFileName.Str(), O_RDONLY | O_NOFOLLOW, reason);
  if (fd < 0) return nullptr;
  FileCloser closer(fd);
  std::string slot(SlotSize(), '\0');
  const off_t offset = HeaderSize() + static_cast<off_t>(SlotSize()) * (number % mDepth);
  size_t done = 0;
  // One pread may deliver only part of the slot, so the loop goes on where it stopped. A file that
  // ends too early gives null.
  while (done < slot.size()) {
    const ssize_t n =
        ::pread(fd, slot.data() + done, slot.size() - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return nullptr;
    done += static_cast<size_t>(n);
  }
  uint32_t stored = 0;
  double time = 0.0;
  IRefPtr<DataRecord> record = ParseSlot(Bytes(slot), stored, time);
  // Numbers with the same remainder share a slot: at depth 100, slot 50 may hold record 150 when
  // 250 is wanted, so the stored number must agree.
  if (!record || stored != number) return nullptr;
  return record;
}

bool DataLogRecorder::RestoreHeaderData(const std::string& file, ZRString& message) {
  const uint8_t* p = Bytes(file);
  if (file.size() < 46) {
    message = "Could not read file header in DataLogRecorder::RestoreHeaderData";
    return false;
  }
  const uint32_t nch = LoadU32BE(p + 36);
  if (std::memcmp(p, kMagic, 4) != 0 || LoadU32BE(p + 4) != kVersion ||
      LoadU32BE(p + 12) != mModuleHandle || LoadU32BE(p + 16) != mLogHandle ||
      LoadU32BE(p + 20) != mDepth || nch != mChannels.size() || LoadU32BE(p + 40) != mValueCount) {
    message =
        "Configuration does not match 1 so file not restored in "
        "DataLogRecorder::RestoreHeaderData";
    return false;
  }
  // The file's channel count has just been found equal to this recorder's, so this bound also
  // covers the handle loop and the CRC below.
  if (file.size() < HeaderSize()) {
    message = "Could not read file header in DataLogRecorder::RestoreHeaderData";
    return false;
  }
  for (uint32_t i = 0; i < nch; ++i) {
    if (LoadU32BE(p + 44 + 4 * static_cast<size_t>(i)) != mChannels[i]) {
      message =
          "Configuration does not match 2 so file not restored in "
          "DataLogRecorder::RestoreHeaderData";
      return false;
    }
  }
  // With 2 channels the CRC stands at 44 + 8 = 52 and ends the 54-byte header. mAuxValue is taken
  // over only after it holds.
  const uint32_t crcAt = 44 + 4 * nch;
  if (Crc16Modbus(crcAt, p) != LoadU16BE(p + crcAt)) {
    message = "Invalid CRC on header so file not restored in DataLogRecorder::RestoreHeaderData";
    return false;
  }
  mAuxValue = static_cast<uint64_t>(LoadU32BE(p + 24)) << 32 | LoadU32BE(p + 28);
  return true;
}

bool DataLogRecorder::RestoreRecordData(const std::string& file, ZRString& message) {
  const uint64_t h = HeaderSize();
  const uint32_t s = SlotSize();
  if (file.size() < h + static_cast<uint64_t>(s) * mDepth) {
    message = "File read error occurred in DataLogRecorder::RestoreRecordData";
    return false;
  }
  struct Slot {
    uint32_t number;
    double time;
    IRefPtr<DataRecord> record;
  };
  // The slots are collected first, so that an invalid number refuses the file before the ring has
  // been changed.
  std::vector<Slot> slots;
  slots.reserve(mDepth);
  for (uint32_t i = 0; i < mDepth; ++i) {
    Slot slot{0, 0.0, nullptr};
    slot.record = ParseSlot(Bytes(file) + h + static_cast<size_t>(s) * i, slot.number, slot.time);
    if (!slot.record) continue;  // never written, torn or corrupted
    // No writer stores this number; the one after it would be 0 again, handed out twice.
    if (slot.number == kEmptyNumber) {
      message = "Invalid record number so file not restored in DataLogRecorder::RestoreRecordData";
      return false;
    }
    slots.push_back(std::move(slot));
  }
  for (Slot& slot : slots) {
    // The stored number, not the position in the file, picks the element, as it does in GetRecord.
    // If the next number was 40, a restored record 57 raises it to 58.
    LogRecord& element = Element(slot.number);
    element.Saved = true;
    element.Valid = true;
    element.Time = slot.time;
    element.Number = slot.number;
    element.Object = slot.record.Get();
    RaiseNextRecordNumber(slot.number);
  }
  return true;
}

bool DataLogRecorder::RestoreAuxChannelData(const std::string& file, ZRString& message) {
  const uint32_t a = LoadU32BE(Bytes(file) + 32);
  size_t offset = HeaderSize() + static_cast<size_t>(SlotSize()) * mDepth;
  const size_t block = 8 * (static_cast<size_t>(mDepth) + 1);
  for (uint32_t i = 0; i < a; ++i) {
    // RestoreRecordData has checked the file up to the end of the slots, and each round adds a
    // block checked here, so offset stays within the file and the unsigned subtraction does not
    // wrap. This relies on the order of the calls.
    if (file.size() - offset < block) {
      message = "File read error occurred in DataLogRecorder::RestoreAuxChannelData";
      return false;
    }
    const uint8_t* p = Bytes(file) + offset;
    const uint32_t channel = LoadU32BE(p);
    const uint32_t count = LoadU32BE(p + 4);
    // A block has room for mDepth values; a larger count would read beyond it.
    if (count > mDepth) {
      message = "File read error occurred in DataLogRecorder::RestoreAuxChannelData";
      return false;
    }
    IRefPtr<AuxVector> vector = new AuxVector(count);
    for (uint32_t k = 0; k < count; ++k) {
      const uint8_t* v = p + 8 + 8 * static_cast<size_t>(k);
      vector->Values.push_back(static_cast<uint64_t>(LoadU32BE(v)) << 32 | LoadU32BE(v + 4));
    }
    mAuxChannels[channel] = vector;
    offset += block;
  }
  return true;
}

// A missing file is a normal start and leaves no message. A file that cannot be read or has a
// refused size is marked to be kept aside, so that the next whole-file save does not destroy it.
bool DataLogRecorder::Restore() {
  if (mDepth == 0) return false;
  mRestoreMessage = ZRString();
  RemoveStaleTemporaryFile(mFileName);
  std::string reason;
  bool missing = false;
  bool sizeRefused = false;
  const auto file = Platform::ReadBoundedFile(mFileName.Str(), kMinFileSize, kMaxFileSize, reason,
                                              &missing, &sizeRefused);
  if (missing) return false;
  if (file) return RestoreFromImage(*file);
  mRestoreMessage = sizeRefused ? "Bad file size occurred in DataLogRecorder::ReadLogFile"
                                : "A file open error occurred in DataLogRecorder::ReadLogFile";
  mKeepAsideOnSave = true;
  ReportLogFileProblem(mRestoreMessage + ": " + mFileName);
  return false;
}

bool DataLogRecorder::RestoreFromImage(const std::string& file) {
  if (mDepth == 0) return false;
  ZRString& message = mRestoreMessage;
  message = ZRString();
  // The header check comes first because it makes the offsets of the other two valid. Each of the
  // three sets a message when it fails, so an empty message below means a refused size. If the
  // auxiliary step fails, the ring is already filled, and Create clears it.
  if (file.size() >= kMinFileSize && file.size() <= kMaxFileSize &&
      RestoreHeaderData(file, message) && RestoreRecordData(file, message) &&
      RestoreAuxChannelData(file, message))
    return true;
  if (message.IsEmpty()) message = "Bad file size occurred in DataLogRecorder::ReadLogFile";
  mKeepAsideOnSave = true;
  ReportLogFileProblem(message + ": " + mFileName);
  return false;
}

LogRecordType* DataLogRecorder::GetRecord(uint32_t number, MemoryBlob* blob) {
  if (mDepth == 0) return nullptr;
  LogRecord& element = Element(number);
  if (!element.Valid || element.Number != number) return nullptr;
  if (!element.Object) {
    // Only this element, which is saved (a dropped object always is), is read back.
    IRefPtr<DataRecord> reloaded = ReloadRecord(number);
    if (!reloaded) return nullptr;
    element.Object = reloaded.Get();
  }
  const auto* record = static_cast<const DataRecord*>(element.Object.Get());
  auto* values = DUQNew<DUQTypeContainer>(blob);
  // Kind 1 keeps its place as an ExceptionType 5, while kind 0 adds nothing, so the container can
  // be shorter than the record.
  for (const DataValue& v : record->Values) {
    switch (v.kind) {
      case 1:
        values->append(DUQNew<ExceptionType>(blob, 5u, *DUQNew<VoidType>(blob)));
        break;
      case 2:
        values->append(DUQNew<Float64Type>(blob, v.value));
        break;
      case 3:
        values->append(DUQNew<BooleanType>(blob, v.value != 0.0 ? 1u : 0u));
        break;
      default:
        break;
    }
  }
  element.Releasable = true;
  return DUQNew<LogRecordType>(blob, DUQNew<UnsignedType>(blob, number),
                               DUQNew<Float64Type>(blob, element.Time), values);
}

void DataLogRecorder::ReleaseRecords() {
  // An unsaved record keeps its object, because the file does not have it yet.
  for (LogRecord& element : mRing)
    if (element.Saved && element.Releasable) element.Object = nullptr;
}

}  // namespace XLVYR
