// What the tests and the benchmark of the logs share: a scratch directory, file helpers, and device
// trees holding a data recorder module, an event log and a waveform recorder module.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "vyr/tree/moduleobj.h"
#include "vyr/tree/objlist.h"
#include "vyr/tree/registerclasses.h"
#include "vyr/tree/translationtree.h"
#include "vyr/typescpp/duqtypes.h"

namespace logtest {

// Owns a scratch directory named by mkdtemp, so tests running side by side do not share files.
// Copying is deleted because each copy's destructor would remove the same tree.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp writes the chosen name over the six trailing X characters, so it needs this writable
    // string and not a literal. An empty TMPDIR counts as unset.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kt_logs_XXXXXX";
    const char* made = ::mkdtemp(pattern.data());
    mPath = made ? std::string(made) : "/tmp";
  }
  ~TempDir() { RemoveTree(mPath); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return mPath; }
  std::string Sub(const std::string& name) const { return mPath + "/" + name; }

  static void RemoveTree(const std::string& path) {
    // opendir fails for a missing path, and then only the rmdir below is tried, which fails
    // without any report. Removing what is not there is therefore no error.
    if (DIR* d = ::opendir(path.c_str())) {
      while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        // Without this the recursion would enter the same directory again through "." and climb
        // into the parent through "..".
        if (name == "." || name == "..") continue;
        const std::string child = path + "/" + name;
        struct stat st {};
        // lstat does not follow symbolic links, so a link to a directory is unlinked itself and
        // the contents of its target stay.
        if (::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
          RemoveTree(child);
        else
          ::unlink(child.c_str());
      }
      ::closedir(d);
    }
    ::rmdir(path.c_str());
  }

 private:
  std::string mPath;
};

inline ZRString Z(const std::string& s) {
  return ZRString(std::string_view(s));
}

// A file that is missing or cannot be opened gives an empty string, so a failed read shows up only
// in the caller's comparison of size or contents.
inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The stream is a temporary whose destructor flushes and closes it at the end of the statement, so
// the bytes can be read back as soon as this returns. The directory must exist already; a failed
// write is not reported.
inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline bool Exists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

inline std::string Hex(const std::string& bytes) {
  std::string s;
  char b[4];
  // The loop variable is unsigned so that bytes from 0x80 up are not sign-extended: 0xeb prints as
  // "eb", two digits like every other byte.
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02x", c);
    s += b;
  }
  return s;
}

// Handles of the test devices' trees.
constexpr uint32_t kDataModule = 0x900;
constexpr uint32_t kDataLog = 0xA000;
constexpr uint32_t kDataDepth = 0x901;
constexpr uint32_t kEventModule = 0x800;
constexpr uint32_t kEventLog = 0xB000;
constexpr uint32_t kEventDepth = 0x801;
constexpr uint32_t kWaveModule = 0x700;
// Appears as 0x0000c000 in the directory and file names that the waveform tests spell out, so the
// two have to change together.
constexpr uint32_t kWaveLog = 0xC000;
constexpr uint32_t kWaveDepth = 0x701;
// A register that is no log: its parent is the data recorder module, but none of that module's
// lists names it.
constexpr uint32_t kPlainRegister = 0x600;

// What can vary between test trees. The three depths differ by default (3, 5 and 4), so a depth
// taken from the wrong module shows. A test sets only the fields it cares about.
struct TreeSpec {
  uint32_t dataDepth = 3;
  std::string dataDepthText = "";  // overrides dataDepth when set ("-" : no value)
  // The data recorder's inputs: 16 sources, then Enable, Record, Rearm, Reset.
  std::vector<uint32_t> dataInputs;
  uint32_t eventDepth = 5;
  std::vector<uint32_t> eventInputs = {0x10, 0x11};
  uint32_t waveDepth = 4;
  std::vector<uint32_t> waveInputs = {0x40, 0x41};
};

// Two linked sources (0x20, 0x21) of 16, then four control inputs: 20 channels, 2 values.
inline std::vector<uint32_t> DefaultDataInputs() {
  std::vector<uint32_t> inputs(20, 0);
  inputs[0] = 0x20;
  inputs[1] = 0x21;
  // Slots 16 and 17 are Enable and Record; 18 and 19, Rearm and Reset, stay 0 and so unlinked.
  inputs[16] = 0x30;
  inputs[17] = 0x31;
  return inputs;
}

inline VYRObjArgs Args(uint32_t handle, uint32_t classId, uint32_t parent, const char* name) {
  VYRObjArgs a;
  a.handle = handle;
  a.classId = classId;
  a.parent = parent;
  a.name = name;
  return a;
}

// Inserts a module with one setup, its depth register, and one output, its log register. Only the
// handles are listed here; MakeTree inserts the registers themselves with this module as their
// parent, so both sides must use the same constants.
inline void AddModule(ObjList& list, uint32_t handle, uint32_t classId,
                      const std::vector<uint32_t>& inputs, std::vector<uint32_t> firstBlock,
                      uint32_t depthHandle, uint32_t logHandle) {
  ModuleArgs m;
  m.inputClasses = std::make_unique<InputClassesList>();
  m.inputClasses->Append(std::move(firstBlock));
  m.inputClasses->Append({1, 1, 1, 21});
  m.inputs = std::make_unique<CompleteHandleList>();
  for (uint32_t h : inputs) m.inputs->emplace_back(h);
  m.setups = std::make_unique<HandleList>(HandleList{depthHandle});
  m.outputs = std::make_unique<HandleList>(HandleList{logHandle});
  list.Insert(std::make_unique<ModuleObj>(Args(handle, classId, 0, "Module"), std::move(m)));
}

inline void AddDepth(ObjList& list, uint32_t handle, uint32_t parent, const std::string& text) {
  const ZRString value(std::string_view(text.c_str()));
  // The text "-" passes a null value pointer, which makes a depth register without a value. Other
  // text is handed on as it is, with no check here that it is a number or lies within the bounds
  // of 1 to 2000.
  list.Insert(std::make_unique<BoundedObj>(Args(handle, 24, parent, "Log Depth"),
                                           text == "-" ? nullptr : &value, 0, nullptr,
                                           std::make_unique<BoundList>(BoundList{1, 2000})));
}

inline IRefPtr<TranslationTree> MakeTree(const TreeSpec& spec = {}) {
  auto list = std::make_unique<ObjList>();
  list->SetName("test tree");
  // An empty list stands for the default inputs, so a spec cannot ask for a data recorder without
  // inputs.
  const std::vector<uint32_t> dataInputs =
      spec.dataInputs.empty() ? DefaultDataInputs() : spec.dataInputs;
  AddModule(*list, kDataModule, 537, dataInputs, {16, 16, 1, 25, 24, 21}, kDataDepth, kDataLog);
  list->Insert(std::make_unique<RegisterObj>(kDataLog, 30, kDataModule, "DR Data Log", nullptr));
  AddDepth(*list, kDataDepth, kDataModule,
           spec.dataDepthText.empty() ? std::to_string(spec.dataDepth) : spec.dataDepthText);

  AddModule(*list, kEventModule, 511, spec.eventInputs, {1, 1, 1, 25}, kEventDepth, kEventLog);
  list->Insert(std::make_unique<RegisterObj>(kEventLog, 31, kEventModule, "Event Log", nullptr));
  AddDepth(*list, kEventDepth, kEventModule, std::to_string(spec.eventDepth));

  AddModule(*list, kWaveModule, 536, spec.waveInputs, {2, 2, 1, 25}, kWaveDepth, kWaveLog);
  list->Insert(std::make_unique<RegisterObj>(kWaveLog, 30, kWaveModule, "Waveform Log", nullptr));
  AddDepth(*list, kWaveDepth, kWaveModule, std::to_string(spec.waveDepth));

  list->Insert(std::make_unique<RegisterObj>(kPlainRegister, 23, kDataModule, "Plain", nullptr));
  // release() gives up the unique_ptr's ownership before the RefPtr takes the list over; with
  // get() both would own it and it would be deleted twice.
  return IRefPtr<TranslationTree>(new TranslationTree(RefPtr<ObjList>(list.release())));
}

// An event in blob.
inline EventType* MakeEvent(MemoryBlob* blob, uint32_t priority, uint32_t cause,
                            double causeValue) {
  // The parameters go into the first, third and fourth places. The other places are the same in
  // each event, so tests can tell events apart only by priority, cause and cause value.
  return DUQNew<EventType>(
      blob, DUQNew<UnsignedType>(blob, priority), DUQNew<UnsignedType>(blob, 0u),
      DUQNew<UnsignedType>(blob, cause), DUQNew<Float64Type>(blob, causeValue),
      DUQNew<UnsignedType>(blob, kEventModule), DUQNew<Float64Type>(blob, 1.0));
}

// A waveform of n samples 0, 1, 2, ... in blob.
inline WaveformType* MakeWaveform(MemoryBlob* blob, uint32_t n, double first = 1.5) {
  auto* samples = DUQNew<Sint16Array>(blob, n);
  // Each sample equals its index, so a test knows what to expect at any position: the last of 1000
  // samples is 999. The cast wraps from index 32768 on, which becomes -32768.
  for (uint32_t i = 0; i < n; ++i) samples->data()[i] = static_cast<int16_t>(i);
  return DUQNew<WaveformType>(blob, DUQNew<Float64Type>(blob, first),
                              DUQNew<Float64Type>(blob, 2.5), DUQNew<Float64Type>(blob, 3.5),
                              DUQNew<Float64Type>(blob, 60.0), samples);
}

// The text of an answer (an exception's message, or the type name).
inline std::string MessageOf(const DUQType* value) {
  // Null gives "null", an exception without a message gives an empty string, and any other value
  // gives its type name, so a failed comparison shows what came back instead of the expected
  // message.
  if (value && value->isKind(DUQKind::ExceptionType)) {
    const auto* e = static_cast<const ExceptionType*>(value);
    return e->message() ? e->message()->text() : "";
  }
  return value ? std::string(value->typeNameText()) : "null";
}

inline std::vector<uint32_t> RecordNumbers(const DUQType* answer) {
  std::vector<uint32_t> numbers;
  // Null, an exception or any other kind gives an empty list. This check also has to come before
  // the static casts below, which test nothing themselves.
  if (!answer || !answer->isKind(DUQKind::LogArrayType)) return numbers;
  for (DUQType* r : *static_cast<const DUQStrucArrayBase*>(answer)->container())
    numbers.push_back(static_cast<const LogRecordType*>(r)->recordNumber());
  return numbers;
}

}  // namespace logtest
