// Every file of the library's configuration (the host settings and the files they name, the
// configuration database, and the tree and map files that it names) is refused with a reason,
// within a second, when a FIFO, a directory or a device stands at its name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include "../../child_process.h"
#include "platform/codepage.h"
#include "platform/host_console.h"
#include "platform/host_settings.h"
#include "platform/sql_connection.h"
#include "platform/syslog_service.h"
#include "tools/syslog.h"
#include "tools/zrxmsg.h"
#include "xlvyr/files/map_files.h"
#include "xlvyr/files/translator_files.h"
#include "xlvyr/files/tree_files.h"

namespace {

namespace fs = std::filesystem;

// One translator directory with the device's files linked to what the test puts there.
class OneDirectory : public TranslatorFileSystem {
 public:
  explicit OneDirectory(fs::path dir) : mDir(std::move(dir)) {}
  ZRString Directory(bool) override { return ZRString(mDir.string()); }
  uint32_t RefreshPeriodMs() override { return 1000; }
  uint32_t NowTick() override { return 5000; }

 private:
  fs::path mDir;
};

std::string Text(const Platform::ComError& e) {
  return Platform::Utf16ToUtf8(e.Description());
}

// The reason the file at path was refused; empty when it was taken. Uses that need the file
// under a name of theirs link that name, in the folder work, to it.
using Use = std::function<std::string(const fs::path& path, const fs::path& work)>;

std::string SettingsFile(const fs::path& path, const fs::path&) {
  std::string problem;
  Platform::HostSettings::FromFile(path.string(), &problem);
  return problem;
}

std::string ConsoleLog(const fs::path& path, const fs::path&) {
  Platform::ReplaceHostSettings(
      Platform::HostSettings::FromText("[HostLogConsole]\nFile=" + path.string() + "\n"));
  Platform::EnsureDefaultHostLogConsole();
  try {
    Platform::CreateComponentAs<Platform::HostLogConsole>(Platform::kHostLogConsoleProgId);
  } catch (const Platform::ComError& e) {
    return Text(e);
  }
  return "";
}

std::string SystemLog(const fs::path& path, const fs::path&) {
  Platform::ReplaceHostSettings(
      Platform::HostSettings::FromText("[SystemLog]\nFile=" + path.string() + "\n"));
  Platform::EnsureDefaultSystemLogService();
  try {
    Platform::CreateComponentAs<Platform::SystemLogService>(Platform::kSystemLogServiceProgId)
        ->LogMessage(6, u"S", 0, u"text", u"", u"");
  } catch (const Platform::ComError& e) {
    return Text(e);
  }
  return "";
}

std::string Database(const fs::path& path, const fs::path&) {
  try {
    Platform::SqlConnection connection;
    connection.Open(path.string(), 1);
  } catch (const Platform::ComError& e) {
    return Text(e);
  }
  return "";
}

// A tree file under a name of the given extension; the reason is in the system log.
Use TreeFile(const char* extension) {
  return [extension](const fs::path& path, const fs::path& work) -> std::string {
    const fs::path named = work / (std::string("tree") + extension);
    fs::create_symlink(path, named);
    std::ostringstream log;
    SetSystemLogLocalStream(&log);
    try {
      ParseTreeFile(ZRString(named.string()));
    } catch (const ZRXmsg& e) {
      return e.Message().Str() + " | " + log.str();
    }
    return "";
  };
}

std::string MapFile(const fs::path& path, const fs::path&) {
  try {
    LoadMapFile(ZRString(path.string()));
  } catch (const ZRXmsg& e) {
    return e.Message().Str();
  }
  return "";
}

// The device's tree and map file names, in the translator directory, stand for path.
std::string DeviceFiles(const fs::path& path, const fs::path& work) {
  const fs::path dir = work / "translators";
  fs::create_directories(dir);
  fs::create_symlink(path, dir / "meter.xml");
  fs::create_symlink(path, dir / "meter_map.xml");
  OneDirectory files(dir);
  DeviceFileTable names(
      [](const ZRString&, const std::vector<Platform::Variant>&) {
        return Platform::Recordset(
            {"ID", "TreeFile", "MapFile"},
            {Platform::Variant::Integer(100), Platform::Variant::Text("meter.xml"),
             Platform::Variant::Text("meter_map.xml")});
      },
      files);
  std::string reasons;
  try {
    TreeCache(names, files).GetTranslationTree(100);
    return "";
  } catch (const ZRXmsg& e) {
    reasons = e.Message().Str();
  }
  try {
    MapCache(names, files).GetTranslationMap(100);
    return "";
  } catch (const ZRXmsg& e) {
    return reasons + " | " + e.Message().Str();
  }
}

TEST(IrregularFiles, EveryConfiguredFileRefusesThemWithAReasonWithinASecond) {
  const fs::path dir =
      fs::temp_directory_path() / ("irregular_files_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const struct {
    const char* file;
    Use use;
  } files[] = {
      {"host settings", SettingsFile},
      {"console log", ConsoleLog},
      {"system log", SystemLog},
      {"configuration database", Database},
      {"tree file (.dat)", TreeFile(".dat")},
      {"tree file (XML)", TreeFile(".xml")},
      {"tree file (framework)", TreeFile(".fwn")},
      {"map file", MapFile},
      {"device files", DeviceFiles},
  };
  int row = 0;
  for (const auto& f : files) {
    for (const char* kind : {"FIFO", "directory", "device"}) {
      SCOPED_TRACE(std::string(f.file) + " at a " + kind);
      // Each case stands in a place of its own, so that links and folders never collide.
      fs::path planted;
      if (std::string(kind) == "device") {
        planted = "/dev/zero";
      } else {
        planted = dir / ("case" + std::to_string(row++));
        if (std::string(kind) == "FIFO") {
          ASSERT_EQ(0, ::mkfifo(planted.c_str(), 0600));
        } else {
          fs::create_directories(planted);
        }
      }
      const fs::path where = dir / ("at" + std::to_string(row++));
      fs::create_directories(where);
      const auto started = std::chrono::steady_clock::now();
      const child_process::ChildRun run = child_process::RunInChild(
          [&] {
            const std::string reason = f.use(planted, where);
            std::cerr << reason << std::flush;
            return reason.empty() ? 3 : 0;
          },
          false, std::chrono::milliseconds(1000));
      const auto took = std::chrono::steady_clock::now() - started;
      EXPECT_TRUE(run.finished) << "still running after a second";
      EXPECT_LT(took, std::chrono::seconds(1));
      EXPECT_EQ(0, run.exitCode) << "taken without a reason: " << run.output;
    }
  }
  fs::remove_all(dir);
}

}  // namespace
