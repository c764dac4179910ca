/*
 * Reads the process's own arguments, directory and environment, and starts child processes without
 * a shell. StartProcess splits its command line into an argument vector, spawns the program and
 * leaves a detached thread to collect its exit status. ProcessCommandLine goes the other way and
 * quotes arguments into one line.
 */
#include "platform/process.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/last_error.h"

extern char** environ;

namespace Platform {

std::vector<std::string> ProcessArguments() {
  std::vector<std::string> args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) return args;
  const std::string block((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t start = 0;
  while (start < block.size()) {
    // The system ends each argument with a NUL, so two in a row give an empty argument; a last
    // piece without one is still taken.
    size_t end = block.find('\0', start);
    if (end == std::string::npos) end = block.size();
    args.emplace_back(block, start, end - start);
    start = end + 1;
  }
  return args;
}

std::string ProcessCommandLine() {
  std::string line;
  for (const std::string& a : ProcessArguments()) {
    if (!line.empty()) line += ' ';
    // An empty argument becomes "" instead of vanishing, and a"b becomes "a\"b".
    if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) {
      line += a;
      continue;
    }
    line += '"';
    for (char c : a) {
      if (c == '"') line += '\\';
      line += c;
    }
    line += '"';
  }
  return line;
}

bool CurrentDirectory(std::string& out) {
  std::vector<char> buf(256);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      out.assign(buf.data());
      return true;
    }
    // The buffer doubles from 256 bytes on ERANGE only, and stops at 1 MiB after twelve doublings.
    if (errno != ERANGE || buf.size() >= (1u << 20)) {
      SetLastErrorFromErrno(errno);
      return false;
    }
    buf.resize(buf.size() * 2);
  }
}

std::vector<std::string> EnvironmentStrings() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
  std::vector<std::string> args;
  std::string current;
  // Kept apart from current, so that "" yields an empty argument while a run of blanks yields
  // none.
  bool inArgument = false;
  bool quoted = false;
  for (size_t i = 0; i < commandLine.size(); ++i) {
    const char c = commandLine[i];
    if (c == '\\' && i + 1 < commandLine.size() && commandLine[i + 1] == '"') {
      current += '"';
      inArgument = true;
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
      inArgument = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inArgument) args.push_back(std::move(current));
      // A moved-from string has no specified content, so it is emptied explicitly.
      current.clear();
      inArgument = false;
    } else {
      current += c;
      inArgument = true;
    }
  }
  if (inArgument) args.push_back(std::move(current));
  return args;
}

bool StartProcess(std::string_view commandLine) {
  std::vector<std::string> args = SplitCommandLine(commandLine);
  if (args.empty() || args.front().empty()) {
    SetLastError(kErrorFileNotFound);
    return false;
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // argv points into the strings of args, which must stay unchanged until the spawn returns.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The child inherits no descriptor of the host beyond the standard three.
  posix_spawn_file_actions_t actions;
  int rc = ::posix_spawn_file_actions_init(&actions);
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  // posix_spawnp returns the error number and need not set errno, hence rc goes into the mapping.
  if (rc == 0) rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    SetLastErrorFromErrno(rc);
    return false;
  }
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // Without a reaper thread the child stays a zombie until the host ends; it still runs.
  }
  return true;
}

}  // namespace Platform
