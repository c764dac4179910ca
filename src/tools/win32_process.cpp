/*
 * Captures the program's arguments, directory and environment in one ProcessInfo and publishes it
 * through a mutex-guarded, process-wide holder. The constructor joins the environment strings into
 * one block, StringVector cuts it up again and SplitVariable separates each name from its value.
 * Readers receive a counted reference, so a record in use survives ReleaseProcessInfo.
 */
#include "tools/win32_process.h"

#include <mutex>

#include "platform/process.h"
#include "tools/win32.h"

namespace Win32 {

ProcessArguments::ProcessArguments(int count, const char* const* args) {
  reserve(11);
  for (int i = 0; i < count && args != nullptr; ++i) {
    push_back(args[i] != nullptr ? ZRString(args[i]) : ZRString());
  }
}

StringVector::StringVector(std::string_view block) {
  reserve(11);
  // "A=1\0B=2\0\0" yields "A=1" and "B=2" and stops at the empty entry. A last entry without its
  // NUL is still taken.
  while (!block.empty()) {
    const size_t end = block.find('\0');
    const std::string_view entry = block.substr(0, end);
    if (entry.empty()) break;
    push_back(ZRString(entry));
    if (end == std::string_view::npos) break;
    block.remove_prefix(end + 1);
  }
}

void ProcessInfo::SplitVariable(const ZRString& entry, ZRString& name, ZRString& value) {
  const std::string_view text = entry.View();
  // Starting at index 1 keeps a leading '=' in the name: "=C:=C:\dir" splits into "=C:" and
  // "C:\dir".
  const size_t eq = text.size() > 1 ? text.find('=', 1) : std::string_view::npos;
  if (eq == std::string_view::npos) {
    name = entry;
    value = ZRString();
    return;
  }
  name = ZRString(text.substr(0, eq));
  value = ZRString(text.substr(eq + 1));
}

ProcessInfo::ProcessInfo() {
  const std::vector<std::string> args = Platform::ProcessArguments();
  if (!args.empty()) mProgramName = ZRString(std::string_view(args.front()));
  std::string cwd;
  if (!Platform::CurrentDirectory(cwd)) throw Exception();
  mCurrentDirectory = ZRString(std::string_view(cwd));
  for (size_t i = 1; i < args.size(); ++i)
    mArguments.push_back(ZRString(std::string_view(args[i])));
  mArgumentCount = static_cast<int>(mArguments.size());

  std::string block;
  for (const std::string& e : Platform::EnvironmentStrings()) {
    // An empty string would end the block early, and StringVector would drop the variables after
    // it.
    if (e.empty()) continue;
    block += e;
    block += '\0';
  }
  block += '\0';
  for (const ZRString& entry : StringVector(block)) {
    ZRString name, value;
    SplitVariable(entry, name, value);
    mEnvironment[name.Str()] = value;  // a later string of the same name wins
  }
}

// The pointer refers into this record, so the caller must hold its reference for as long as it
// uses the value.
const ZRString* ProcessInfo::Environment(const std::string& name) const {
  const auto it = mEnvironment.find(name);
  return it == mEnvironment.end() ? nullptr : &it->second;
}

namespace {
struct Holder {
  std::mutex lock;
  IRefPtr<ProcessInfo> info;
};
Holder& TheHolder() {
  // The holder is never deleted, so its lock still works for code that runs during static
  // destruction.
  static Holder* h = new Holder();
  return *h;
}
}  // namespace

void LoadProcessInfo() {
  // Built before the lock is taken: if construction raises, the previous record stays in place.
  IRefPtr<ProcessInfo> fresh(new ProcessInfo());
  Holder& h = TheHolder();
  std::lock_guard<std::mutex> g(h.lock);
  h.info = fresh;
}

void ReleaseProcessInfo() {
  // Declared before the guard and so destroyed after it: if this is the last reference, the record
  // is freed with the lock already open.
  IRefPtr<ProcessInfo> old;
  Holder& h = TheHolder();
  std::lock_guard<std::mutex> g(h.lock);
  old = h.info;
  h.info = nullptr;
}

// Gives null before the first load and after a release.
IRefPtr<ProcessInfo> CurrentProcessInfo() {
  Holder& h = TheHolder();
  std::lock_guard<std::mutex> g(h.lock);
  return h.info;
}

}  // namespace Win32
