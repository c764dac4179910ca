/*
 * Records waveforms in a ring whose elements each have their own file, beside one XML metadata
 * document. Append converts a value and hands it to StoreRecord; Save writes the metadata first,
 * then the unsaved records, and finally lets ReleaseRecords drop objects from memory. GetRecord
 * reads a dropped record back from its file. Restore takes in record files only after the metadata
 * tree has passed its check. The flags Valid, Saved and Releasable of each ring element tie these
 * steps together. RecordFileImage and ParseRecordFile share one layout and must change together.
 */
#include "xlvyr/logs/waverec.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/atomic_file.h"
#include "tools/byteorder.h"
#include "tools/paths.h"
#include "vyr/tree/domhelpers.h"
#include "vyr/tree/xmltree_writer.h"
#include "vyr/typescpp/duqtypes.h"

namespace XLVYR {

namespace {

constexpr const char* kSaveCall = "outDomDoc->save(CComVariant((mFileNameMetaData).c_str()))";

// Copies the bits through memcpy, as a pointer cast would break the aliasing rules; 1.0f gives
// 0x3F800000.
uint32_t FloatBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}
float BitsFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// A sample as its number truncated to an integer, kept in 16 bits.
int16_t SampleOf(double x) {
  // NaN and the infinities become 0. The clamps below are needed because converting a double
  // outside the int32_t range is undefined behaviour.
  if (!std::isfinite(x)) return 0;
  if (x > 2147483647.0) x = 2147483647.0;
  if (x < -2147483648.0) x = -2147483648.0;
  // Only the low 16 bits stay, so large values wrap instead of saturating: 70000.0 gives 4464, and
  // anything clamped to 2147483647 gives -1.
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<int32_t>(x)));
}

// A number the waveform lacks is stored as 0.0.
double NumberOf(const NumericType* n) {
  return n ? n->asFloat64() : 0.0;
}

}  // namespace

WaveformLogRecorder::WaveformLogRecorder(const ZRString& translatorName, int32_t deviceId,
                                         const ModuleObj& module, const RegisterObj& logRegister,
                                         const TreeReader& tree, uint32_t nextRecordNumber,
                                         const ZRString& logDirectory)
    : BufRecorder(translatorName, deviceId, module, logRegister, tree, nextRecordNumber,
                  logDirectory),
      mFileNameMetaData(GetDataFileName()) {}

// Makes the folder on each call, so even asking for a record file name creates it. A failure is
// not reported here; it shows when a file is written.
ZRString WaveformLogRecorder::GetDirectory() const {
  const ZRString directory = JoinPath(BufRecorder::GetDirectory(), RecorderId() + "/");
  EnsureDirectory(directory);
  return directory;
}

// The name follows the ring element, not the record number, so a new record replaces the file of
// the one it displaced. Four digits are a minimum: element 7 gives ".0007.dat", element 12345
// gives ".12345.dat".
ZRString WaveformLogRecorder::RecordFileName(uint32_t element) const {
  char tail[24];
  std::snprintf(tail, sizeof tail, ".%04u.dat", element);
  return JoinPath(GetDirectory(), RecorderId() + tail);
}

bool WaveformLogRecorder::Append(double time, DUQType* value, uint64_t auxValue,
                                 uint32_t auxChannel) {
  if (!value || !value->isKind(DUQKind::WaveformType))
    throw ZRXmsg("Not supported type of record value");
  const auto* waveform = static_cast<const WaveformType*>(value);
  const SimpleArray* samples = waveform->samples();
  // Missing samples count as 0 and are refused below. The limits mirror the reader's: 3 samples
  // make 50 + 6 = 56 bytes, kMinFileSize, and kMaxSamples, 749975, makes exactly 1500000,
  // kMaxFileSize.
  const uint32_t n = samples ? samples->count() : 0;
  // A file that the reader would refuse would be a record lost at the next start.
  if (n < 3 || n > kMaxSamples)
    throw ZRXmsg("Waveform sample count outside the range of its record file");
  IRefPtr<WaveformRecord> record = new WaveformRecord;
  // The first three numbers are narrowed to float, as the file stores them; only the fourth keeps
  // double precision.
  record->First = static_cast<float>(NumberOf(waveform->number(0)));
  record->Second = static_cast<float>(NumberOf(waveform->number(1)));
  record->Third = static_cast<float>(NumberOf(waveform->number(2)));
  record->Fourth = NumberOf(waveform->number(3));
  record->Samples.resize(n);
  for (uint32_t i = 0; i < n; ++i) record->Samples[i] = SampleOf(samples->elementAsDouble(i));
  StoreRecord(time, record.Get(), auxValue, auxChannel);
  return true;
}

std::string WaveformLogRecorder::RecordFileImage(uint32_t number, double time,
                                                 const WaveformRecord& r) {
  const auto n = static_cast<uint32_t>(r.Samples.size());
  std::string image;
  image.reserve(50 + 2 * static_cast<size_t>(n));
  AppendU32BE(image, kMagic);
  AppendU32BE(image, kVersion);
  // The length leaves out the CRC: 3 samples give 54 in a file of 56 bytes.
  AppendU32BE(image, 48 + 2 * n);
  AppendU32BE(image, number);
  AppendDoubleLE(image, time);
  AppendDoubleLE(image, r.Fourth);
  AppendU32BE(image, FloatBits(r.First));
  AppendU32BE(image, FloatBits(r.Second));
  AppendU32BE(image, FloatBits(r.Third));
  AppendU32BE(image, n);
  for (int16_t s : r.Samples) AppendU16BE(image, static_cast<uint16_t>(s));
  AppendU16BE(image, Crc16Modbus(image.size(), image.data()));
  return image;
}

// Gives null for a file that fails a check; number and time are set only once all checks have
// passed.
IRefPtr<WaveformRecord> WaveformLogRecorder::ParseRecordFile(const std::string& file,
                                                             uint32_t& number, double& time) {
  if (file.size() < kMinFileSize) return nullptr;
  const uint8_t* p = Bytes(file);
  const uint32_t length = LoadU32BE(p + 8);
  // The count must be bounded by the file size before 48 + 2 * n is formed, because that sum is 32
  // bits wide: n = 0x80000000 would wrap it to 48 and match a length of 48.
  const uint32_t n = LoadU32BE(p + 44);
  // The length is checked before anything it implies is read: it must describe n samples and
  // lie inside the file with its CRC.
  if (n > (file.size() - 50) / 2 || length != 48 + 2 * n || file.size() < length + 2ull)
    return nullptr;
  // The length is known to lie inside the file by now, so the CRC can be computed and read at that
  // offset. Bytes after the CRC are ignored.
  if (Crc16Modbus(length, p) != LoadU16BE(p + length) || LoadU32BE(p) != kMagic ||
      LoadU32BE(p + 4) != kVersion)
    return nullptr;
  IRefPtr<WaveformRecord> record = new WaveformRecord;
  number = LoadU32BE(p + 12);
  time = LoadDoubleLE(p + 16);
  record->Fourth = LoadDoubleLE(p + 24);
  record->First = BitsFloat(LoadU32BE(p + 32));
  record->Second = BitsFloat(LoadU32BE(p + 36));
  record->Third = BitsFloat(LoadU32BE(p + 40));
  record->Samples.resize(n);
  for (uint32_t i = 0; i < n; ++i)
    record->Samples[i] = static_cast<int16_t>(LoadU16BE(p + 48 + 2 * static_cast<size_t>(i)));
  return record;
}

void WaveformLogRecorder::SaveMetaData() {
  RegisteredMemoryBlob scratch(4096);
  WriteAuxRegisters(&scratch);
  // Must run between its two neighbours, so that the document carries the aux values. They are
  // cleared before the null check, so a failed conversion does not leave them in the tree.
  ZRLDOMHelpers::Document doc = SaveTreeToXml(*mTree);
  ClearAuxRegisterValues();
  if (!doc) ZRLDOMHelpers::CheckHresult(Platform::kHrFail, "waverec", 221, kSaveCall);
  const std::string xml = doc->ToXml();
  // Set by Restore when it refused the document. The flag is cleared before the write, so a failed
  // write does not push the older kept copies along again.
  if (mMetaDataKeepAside) {
    KeepAsideBadFile(mFileNameMetaData);
    mMetaDataKeepAside = false;
  } else {
    KeepAsideIfNotRegular(mFileNameMetaData);  // a link or a directory put there since
  }
  std::string reason;
  if (!Platform::WriteFileAtomically(mFileNameMetaData.Str(), xml.data(), xml.size(), reason) &&
      (!EnsureDirectory(GetDirectory()) ||
       !Platform::WriteFileAtomically(mFileNameMetaData.Str(), xml.data(), xml.size(), reason)))
    ZRLDOMHelpers::CheckHresult(Platform::kHrFail, "waverec", 221, kSaveCall);
  // Comes last, so that an exception on the way leaves the aux values due for the next save.
  mAuxDirty = false;
}

// The caller must make sure that the element still has its object; Save skips those without one.
void WaveformLogRecorder::SaveIndividualRecord(uint32_t i) {
  LogRecord& element = mRing[i];
  const auto* record = static_cast<const WaveformRecord*>(element.Object.Get());
  const ZRString fileName = RecordFileName(i);
  const std::string image = RecordFileImage(element.Number, element.Time, *record);
  std::string reason;
  const auto write = [&] {
    return Platform::WriteFileAtomically(fileName.Str(), image.data(), image.size(), reason);
  };
  if (!write()) {
    // A directory at the name is kept aside; the log's directory may have gone.
    KeepAsideIfNotRegular(fileName);
    if (!EnsureDirectory(GetDirectory()) || !write())
      throw ZRXmsg("A file open error occurred in WaveformLogRecorder::SaveIndividualRecord");
  }
  // Set only after the write succeeded. ReleaseRecords relies on it: a record that is not on disk
  // must stay in memory.
  element.Saved = true;
}

void WaveformLogRecorder::Save() {
  if (!mConfigured) return;
  try {
    GetDirectory();
    // Without its metadata file (its directory was removed and made again, say) the restore
    // finds none of the records: the save writes every file it needs.
    const bool rebuild = StateOfLogFile(mFileNameMetaData) != LogFileState::Regular;
    // Metadata goes first, since record files cannot be restored without it. The dirty flags are
    // cleared only after their files are written, so a failed save is repeated, skipping elements
    // already marked Saved unless a rebuild is needed.
    if (mFullRewrite || mAuxDirty || rebuild) SaveMetaData();
    if (mFullRewrite || mRecordsDirty || rebuild) {
      for (uint32_t i = 0; i < mDepth; ++i) {
        const LogRecord& e = mRing[i];
        // A rebuild also rewrites saved records, but only those still in memory; a released one
        // has no samples left to write.
        if (e.Valid && (!e.Saved || rebuild) && e.Object) SaveIndividualRecord(i);
      }
      mRecordsDirty = false;
    }
    mFullRewrite = false;
    ReleaseRecords();
  } catch (const Platform::ComError& e) {
    throw ZRXmsg("Could not save WaveformLogRecorder cache. Reason: " + ComErrorText(e));
  } catch (const ZRXmsg&) {
    throw;
  } catch (...) {
    throw ZRXmsg("Could not save WaveformLogRecorder cache.");
  }
}

// Restore passes no expected number and takes what the file holds. GetRecord passes the number it
// wants, so a file holding another record is not returned in its place. The ring element is
// changed only after every check.
bool WaveformLogRecorder::RestoreRecordFile(uint32_t i, std::optional<uint32_t> expected) {
  std::string reason;
  const auto file =
      Platform::ReadBoundedFile(RecordFileName(i).Str(), kMinFileSize, kMaxFileSize, reason);
  if (!file) return false;
  uint32_t number = 0;
  double time = 0.0;
  IRefPtr<WaveformRecord> record = ParseRecordFile(*file, number, time);
  // No writer stores number 0xFFFFFFFF; the one after it would be 0 again, handed out twice.
  if (!record || number == kEmptyNumber || (expected && number != *expected)) return false;
  LogRecord& e = mRing[i];
  e.Saved = true;
  e.Valid = true;
  e.Time = time;
  e.Number = number;
  e.Object = record.Get();
  RaiseNextRecordNumber(number);
  return true;
}

bool WaveformLogRecorder::Restore() {
  if (mDepth == 0) return false;
  ResetRing();
  RemoveStaleTemporaryFiles(GetDirectory(), RecorderId());
  // With no document there is nothing to keep aside, so this return leaves mMetaDataKeepAside
  // alone.
  if (StateOfLogFile(mFileNameMetaData) == LogFileState::Missing) return false;
  try {
    bool missing = false;
    std::unique_ptr<ObjList> list = LoadLogTreeFile(mFileNameMetaData, missing);
    if (list) {
      const TreeReader cached{RefPtr<ObjList>(list.release())};
      if (CheckCachedTree(cached, true)) {
        // Results are ignored: a missing or damaged record file costs only its own record, and the
        // restore still succeeds.
        for (uint32_t i = 0; i < mDepth; ++i) RestoreRecordFile(i, std::nullopt);
        RestoreAuxFromTree(cached);
        return true;
      }
    }
  } catch (...) {
    // Falls through: nothing is restored.
  }
  // An exception may come after some elements were filled, so the ring is emptied again. The flag
  // makes the next SaveMetaData keep the refused document.
  ResetRing();
  mMetaDataKeepAside = true;
  return false;
}

LogRecordType* WaveformLogRecorder::GetRecord(uint32_t number, MemoryBlob* blob) {
  if (mDepth == 0) return nullptr;
  // With a depth of 100, record 250 belongs in element 50, which may hold record 350 by now; hence
  // the comparison of numbers.
  const uint32_t i = number % mDepth;
  LogRecord& e = mRing[i];
  if (!e.Valid || e.Number != number) return nullptr;
  if (!e.Object && !RestoreRecordFile(i, number)) return nullptr;
  const auto* r = static_cast<const WaveformRecord*>(e.Object.Get());
  if (!r) return nullptr;
  const auto n = static_cast<uint32_t>(r->Samples.size());
  // The samples are copied into a new array, so the result does not depend on the ring's object,
  // which may be released later.
  auto* samples = DUQNew<Sint16Array>(blob, n);
  for (uint32_t k = 0; k < n; ++k) samples->data()[k] = r->Samples[k];
  auto* waveform =
      DUQNew<WaveformType>(blob, DUQNew<Float64Type>(blob, static_cast<double>(r->First)),
                           DUQNew<Float64Type>(blob, static_cast<double>(r->Second)),
                           DUQNew<Float64Type>(blob, static_cast<double>(r->Third)),
                           DUQNew<Float64Type>(blob, r->Fourth), samples);
  auto* values = DUQNew<DUQTypeContainer>(blob);
  values->append(waveform);
  // From here on ReleaseRecords may drop the object, provided it is saved.
  e.Releasable = true;
  return DUQNew<LogRecordType>(blob, DUQNew<UnsignedType>(blob, number),
                               DUQNew<Float64Type>(blob, e.Time), values);
}

// Drops only the object. Number, Time and Valid stay, which lets GetRecord find the element and
// load its file again.
void WaveformLogRecorder::ReleaseRecords() {
  for (LogRecord& e : mRing)
    if (e.Saved && e.Releasable) e.Object = nullptr;
}

}  // namespace XLVYR
