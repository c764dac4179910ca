// What the process knew about itself when the module loaded: program name, current directory,
// arguments and environment. Built once at load; nothing of the system reads it afterwards.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/utils/refptr.h"
#include "tools/zrstring.h"

namespace Win32 {

// The program arguments from a count and an array of texts; a null entry becomes empty.
class ProcessArguments : public std::vector<ZRString> {
 public:
  ProcessArguments() { reserve(11); }
  ProcessArguments(int count, const char* const* args);
};

// The strings of an environment block: NUL-terminated strings ending with an empty one. The
// block is read no further than its size.
class StringVector : public std::vector<ZRString> {
 public:
  StringVector() { reserve(11); }
  explicit StringVector(std::string_view block);
};

class ProcessInfo : public RefBase {
 public:
  // Reads the process's own information; Exception when the current directory cannot be read.
  ProcessInfo();

  const ZRString& ProgramName() const { return mProgramName; }
  const ZRString& CurrentDirectory() const { return mCurrentDirectory; }
  const ProcessArguments& Arguments() const { return mArguments; }
  int ArgumentCount() const { return mArgumentCount; }
  // The value of a variable; null when the environment has none of that name.
  const ZRString* Environment(const std::string& name) const;

  // Splits one environment string at the first '=' from its second character on.
  static void SplitVariable(const ZRString& entry, ZRString& name, ZRString& value);

 private:
  ZRString mProgramName;
  ZRString mCurrentDirectory;
  ProcessArguments mArguments;
  int mArgumentCount = 0;
  std::unordered_map<std::string, ZRString> mEnvironment;
};

// The process-wide record, built by the module's load (LoadProcessInfo) and released by its
// unload (ReleaseProcessInfo).
void LoadProcessInfo();
void ReleaseProcessInfo();
IRefPtr<ProcessInfo> CurrentProcessInfo();

}  // namespace Win32
