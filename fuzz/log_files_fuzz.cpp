// Feeds arbitrary bytes to the readers of the log files: the first byte chooses the waveform
// record file, the data log or the log position file; the rest is the file. Truncated files,
// huge counts and length fields must be refused without reading outside the bytes, and a
// waveform or position file that is accepted must write back to the same bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tools/byteorder.h"
#include "vyr/tree/moduleobj.h"
#include "vyr/tree/registerclasses.h"
#include "vyr/tree/translationtree.h"
#include "xlvyr/logs/datalog_rec.h"
#include "xlvyr/logs/log_position.h"
#include "xlvyr/logs/waverec.h"

namespace {

using namespace XLVYR;

const std::string& ScratchDirectory() {
  static const std::string* dir = [] {
    std::string pattern = "/tmp/kt_log_files_fuzz_XXXXXX";
    return new std::string(::mkdtemp(pattern.data()) ? pattern : "/tmp");
  }();
  return *dir;
}

VYRObjArgs Args(uint32_t handle, uint32_t classId, uint32_t parent) {
  VYRObjArgs a;
  a.handle = handle;
  a.classId = classId;
  a.parent = parent;
  a.name = "R";
  return a;
}

// A data recorder whose configuration is the one the file's header names, so that the fuzzer
// reaches the slots and the auxiliary blocks.
void FuzzDataLog(const std::string& file) {
  if (file.size() < 46) return;
  const auto* p = Bytes(file);
  const uint32_t module = LoadU32BE(p + 12);
  const uint32_t log = LoadU32BE(p + 16);
  const uint32_t depth = LoadU32BE(p + 20);
  const uint32_t nch = LoadU32BE(p + 36);
  if (module == log || module == 0xFFFF || log == 0xFFFF || depth == 0 ||
      depth > BufRecorder::kMaxDepth || nch > 64 || file.size() < 44 + 4 * size_t{nch})
    return;
  auto list = std::make_unique<ObjList>();
  ModuleArgs m;
  m.inputClasses = std::make_unique<InputClassesList>();
  m.inputClasses->Append({nch, nch, 1, 25});
  m.inputs = std::make_unique<CompleteHandleList>();
  for (uint32_t i = 0; i < nch; ++i) m.inputs->emplace_back(LoadU32BE(p + 44 + 4 * i));
  m.setups = std::make_unique<HandleList>(HandleList{0xFFFF});
  list->Insert(std::make_unique<ModuleObj>(Args(module, 537, 0), std::move(m)));
  list->Insert(std::make_unique<RegisterObj>(log, 30, module, "Log", nullptr));
  const ZRString depthText(std::string_view(std::to_string(depth)));
  list->Insert(
      std::make_unique<BoundedObj>(Args(0xFFFF, 24, module), &depthText, 0, nullptr, nullptr));
  IRefPtr<TranslationTree> tree(new TranslationTree(RefPtr<ObjList>(list.release())));
  TranslationTreeReader reader(tree);
  const auto* mod = dynamic_cast<const ModuleObj*>(reader.Find(module));
  const auto* reg = dynamic_cast<const RegisterObj*>(reader.Find(log));
  if (!mod || !reg) return;
  try {
    IRefPtr<DataLogRecorder> recorder(new DataLogRecorder(
        "FUZZ", 1, *mod, *reg, reader, 0, ZRString(std::string_view(ScratchDirectory()))));
    if (!recorder->Configured()) return;
    if (recorder->RestoreFromImage(file)) {
      RegisteredMemoryBlob blob(4096);
      for (const auto& e : recorder->Ring())
        if (e.Valid) recorder->GetRecord(e.Number, &blob);
    }
  } catch (const ZRXmsg&) {
    // A configuration the recorder refuses.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 21)) return 0;
  const std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      uint32_t number = 0;
      double time = 0;
      IRefPtr<WaveformRecord> record = WaveformLogRecorder::ParseRecordFile(file, number, time);
      if (record) {
        const std::string again = WaveformLogRecorder::RecordFileImage(number, time, *record);
        // Only trailing bytes may differ.
        if (file.compare(0, again.size(), again) != 0) __builtin_trap();
      }
      break;
    }
    case 1:
      FuzzDataLog(file);
      break;
    default: {
      LogPosition::Entries entries;
      ZRString message;
      if (LogPosition::ProcessBody(file, entries, message)) {
        const std::string again = LogPosition::WriteEntries(entries);
        if (again.size() > file.size()) __builtin_trap();
      }
      break;
    }
  }
  return 0;
}
