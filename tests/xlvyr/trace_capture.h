// Trace lines written while it lives: the host settings point debug output at a file of its own.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/host_settings.h"

class TraceCapture {
 public:
  // moreSettings: further lines of the host settings.
  explicit TraceCapture(const std::string& moreSettings = "")
      : mPath(std::filesystem::temp_directory_path() /
              ("trace_capture_" + std::to_string(::getpid()))) {
    std::filesystem::remove(mPath);
    Platform::ReplaceHostSettings(Platform::HostSettings::FromText(
        "[Debug]\nOutputFile=" + mPath.string() + "\n" + moreSettings));
  }
  ~TraceCapture() {
    Platform::ReplaceHostSettings(Platform::HostSettings::FromText(""));
    std::filesystem::remove(mPath);
  }
  std::string Take() {
    std::ifstream in(mPath);
    std::stringstream s;
    s << in.rdbuf();
    in.close();
    std::filesystem::remove(mPath);
    return s.str();
  }

 private:
  std::filesystem::path mPath;
};
