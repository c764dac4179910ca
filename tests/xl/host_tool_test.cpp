// The host tool, run as a user runs it: its arguments, its input files, its settings copy and
// what it prints.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "library_host.h"

using namespace library_test;

namespace {

struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs the tool with the arguments (shell words) under a bounded time: a tool that blocks
// fails the test instead of hanging it. env goes before the command, wrapper right before the
// tool (a wrapper that execs it keeps its process id).
Outcome RunTool(const LibraryHost& host, const std::string& args, const std::string& env = "",
                const std::string& wrapper = "") {
  const std::string out = host.dir + "/tool.out", err = host.dir + "/tool.err";
  const std::string command = env + " timeout 20 " + wrapper + KT_HOST_TOOL + " " + args + " > " +
                              out + " 2> " + err + " < /dev/null";
  const int raw = std::system(command.c_str());
  Outcome o;
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  o.out = ReadFile(out);
  o.err = ReadFile(err);
  return o;
}

std::string Write(const LibraryHost& host, const std::string& name, const std::string& text) {
  const std::string path = host.dir + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(HostTool, ReadsThroughTheLibraryAndPrintsWhatItLogged) {
  LibraryHost host;
  host.CreateDatabase();
  const Outcome other =
      RunTool(host, "--settings " + host.settings + " --translator 8 --read 0x10");
  EXPECT_EQ(1, other.status) << other.err;
  EXPECT_NE(std::string::npos, other.out.find("statements sent: 1\nProcess: false\n")) << other.out;
  EXPECT_NE(std::string::npos, other.out.find("logged: [ERROR:     LIBKT2610.SO  ")) << other.out;
  EXPECT_NE(std::string::npos, other.out.find("Translator 'OTHER' not supported by LIBKT2610.SO"))
      << other.out;
  // An id that the table does not hold is named.
  const Outcome unknown = RunTool(host, "--settings " + host.settings + " --translator 9 --read 1");
  EXPECT_EQ(1, unknown.status);
  EXPECT_NE(std::string::npos, unknown.out.find("Translator id 9 is not in the translator table"))
      << unknown.out;
  const Outcome help = RunTool(host, "--help");
  EXPECT_EQ(0, help.status);
  EXPECT_NE(std::string::npos, help.out.find("--settings FILE"));
  EXPECT_NE(std::string::npos, help.out.find("--database FILE"));
  EXPECT_NE(std::string::npos, help.out.find("error names, 3 when its reply carries another link"));
}

// Without a system log file nothing fails: the request's own line is all the console shows.
TEST(HostTool, NoSystemLogSectionPrintsNoSystemLogFailures) {
  LibraryHost host(false);
  host.CreateDatabase();
  const Outcome o = RunTool(host, "--settings " + host.settings + " --translator 8 --read 0x10");
  EXPECT_EQ(1, o.status);
  EXPECT_NE(std::string::npos, host.Console().find("Translator 'OTHER' not supported"));
  EXPECT_EQ(std::string::npos, host.Console().find("Unable to write to the System Log"))
      << host.Console();
}

TEST(HostTool, BadArgumentsGiveOneLineNamingThemAndExitTwo) {
  LibraryHost host;
  const std::string statements = Write(host, "ok.txt", "0x10 21 void\n");
  const struct {
    std::string args, error;
  } cases[] = {
      {"--read zz", "--read: 'zz' is not a handle from 0 to 4294967294"},
      {"--read 0x1FFFFFFFF", "--read: '0x1FFFFFFFF' is not a handle from 0 to 4294967294"},
      {"--read -5", "--read: '-5' is not a handle from 0 to 4294967294"},
      {"--read 1,,2", "--read: '' is not a handle from 0 to 4294967294"},
      {"--read 1 --device abc", "--device: 'abc' is not a number from 0 to 65535"},
      {"--read 1 --device 99999999999", "--device: '99999999999' is not a number from 0 to 65535"},
      {"--read 1 --translator 0x10000", "--translator: '0x10000' is not a number from 0 to 65535"},
      // At most what one reply packet can be: its header and 65535 payload bytes.
      {"--read 1 --capacity 99999999999999999999",
       "--capacity: '99999999999999999999' is not a number from 0 to 65567"},
      {"--read 1 --capacity 2147483647",
       "--capacity: '2147483647' is not a number from 0 to 65567"},
      {"--read 1 --timeout-ms 0x0", "--timeout-ms: '0x0' is not a number from 1 to 600000"},
      {"--read 1 --timeout-ms 600001", "--timeout-ms: '600001' is not a number from 1 to 600000"},
      {"--read 1 --meter 127.0.0.1:0", "--meter: not a port number: '0'"},
      {"--read 1 --bogus 2", "unknown argument '--bogus' (--help lists the options)"},
      {"--read", "--read needs a value"},
      {"", "give --program FILE or --read HANDLE[,HANDLE...] (--help lists the options)"},
      {"--read 1 --program " + statements,
       "give --program or --read, not both (--help lists the options)"},
      {"--read 1 --settings " + host.dir + "/absent.ini",
       "--settings '" + host.dir + "/absent.ini': no such file"},
  };
  for (const auto& c : cases) {
    const Outcome o = RunTool(host, c.args);
    EXPECT_EQ(2, o.status) << c.args;
    EXPECT_EQ("kt2610_host: " + c.error + "\n", o.err) << c.args;
    EXPECT_EQ("", o.out) << c.args;
  }
}

// A FIFO would block the tool for ever, a directory read as empty, /dev/zero fill the memory.
TEST(HostTool, SpecialFilesAsInputsAreRefusedWithAReason) {
  LibraryHost host;
  const std::string fifo = host.dir + "/fifo", directory = host.dir + "/directory";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  ASSERT_EQ(0, ::mkdir(directory.c_str(), 0700));
  for (const std::string option : {"--program", "--replies", "--settings"}) {
    for (const std::string& file : {fifo, directory, std::string("/dev/zero")}) {
      const std::string args =
          option == "--program" ? option + " " + file : "--read 1 " + option + " " + file;
      const Outcome o = RunTool(host, args);
      EXPECT_EQ(2, o.status) << args;
      EXPECT_EQ("kt2610_host: " + option + " '" + file + "': not a regular file\n", o.err) << args;
    }
  }
}

// The echo module answers every request as a bad packet: a program read whole exits 3.
TEST(HostTool, ProgramLinesAreReadWholeOrRefused) {
  LibraryHost host;
  const std::string echo = std::string(" --library ") + KT_ECHO_MODULE_PATH;
  const struct {
    std::string text;
    int status;
    std::string expect;  // in the output, or for status 2 the error after "<file>:<line>: "
  } cases[] = {
      {"0x10 21 void;0x11 21 void\n", 3, "statements sent: 2\n"},
      {"# comment\n\n0x10 21 void ; 0x11 21 void ;\n0x12 21 void\n", 3, "statements sent: 3\n"},
      {"0x10 21 void 0x11 21 void\n", 2,
       "text after a statement: '0x11 21 void' (separate statements with ';')"},
      {"0x10 21 void\n0x11 zz\n", 2, "not a statement: '0x11 zz' (1: Invalid method.)"},
      {"5 2{1}\n", 2,
       ""},  // the encoder refuses a braced list inside a statement: one line, no abort
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string file = Write(host, "program" + std::to_string(++n) + ".txt", c.text);
    const Outcome o = RunTool(host, "--program " + file + echo);
    EXPECT_EQ(c.status, o.status) << c.text << o.err;
    if (c.status != 2) {
      EXPECT_NE(std::string::npos, o.out.find(c.expect)) << c.text << o.out;
    } else if (!c.expect.empty()) {
      const std::string line = c.text.find('\n') + 1 < c.text.size() ? ":2: " : ":1: ";
      EXPECT_EQ("kt2610_host: " + file + line + c.expect + "\n", o.err) << c.text;
    } else {
      EXPECT_EQ(0u, o.err.rfind("kt2610_host: the program cannot be encoded: ", 0)) << o.err;
      EXPECT_EQ(1, std::count(o.err.begin(), o.err.end(), '\n')) << o.err;
    }
  }
  // A program beyond what one request carries says so.
  std::string big;
  for (int i = 0; i < 21836; ++i) big += "0x10 21 void\n";
  const Outcome o = RunTool(host, "--program " + Write(host, "big.txt", big) + echo);
  EXPECT_EQ(2, o.status);
  EXPECT_EQ(0u, o.err.rfind("kt2610_host: the program of 21836 statements ", 0)) << o.err;
  EXPECT_NE(std::string::npos, o.err.find("(65535)")) << o.err;
}

// A link status other than 0 is a failed exchange with the device: exit status 3, which a
// script tells from a good poll.
TEST(HostTool, PacketStatusAndLinkStatusUnderTheirOwnNames) {
  LibraryHost host;
  const std::string echo = std::string(" --library ") + KT_ECHO_MODULE_PATH;
  const Outcome o = RunTool(host, "--read 0x10" + echo);
  EXPECT_EQ(3, o.status) << o.err;
  EXPECT_NE(std::string::npos, o.out.find("packet status: 1\nlink status: 2 (bad packet)\n"))
      << o.out;
  const Outcome small = RunTool(host, "--read 0x10 --capacity 10" + echo);
  EXPECT_EQ(0, small.status);
  EXPECT_NE(std::string::npos, small.out.find("the reply did not fit 10 bytes")) << small.out;
}

// The copy that --database makes is private, never at a name another user could plant, and
// gone after the tool, whichever way it ends.
TEST(HostTool, DatabaseSettingsCopyIsPrivateAndRemoved) {
  LibraryHost host;
  const std::string tmp = host.dir + "/tmp";
  ASSERT_EQ(0, ::mkdir(tmp.c_str(), 0700));
  const std::string echo = std::string(" --library ") + KT_ECHO_MODULE_PATH;
  const std::string victim = Write(host, "victim.txt", "keep me\n");
  // A link planted at the name the tool's process id would give.
  const std::string pidFile = host.dir + "/tool.pid";
  const std::string plant = "sh -c 'echo $$ > " + pidFile + "; ln -s " + victim +
                            " /tmp/kt2610_host_$$.ini; exec \"$0\" \"$@\"' ";
  const Outcome ok =
      RunTool(host, "--read 1 --database " + host.database + echo, "TMPDIR=" + tmp, plant);
  EXPECT_EQ(3, ok.status) << ok.err;  // the echo module's bad packet
  EXPECT_EQ("keep me\n", ReadFile(victim));
  const Outcome bad = RunTool(
      host, "--program " + Write(host, "bad.txt", "zz\n") + " --database " + host.database + echo,
      "TMPDIR=" + tmp);
  EXPECT_EQ(2, bad.status) << bad.err;
  EXPECT_EQ("keep me\n", ReadFile(victim));
  int left = 0;
  if (DIR* d = ::opendir(tmp.c_str())) {
    while (const dirent* e = ::readdir(d)) left += e->d_name[0] != '.';
    ::closedir(d);
  }
  EXPECT_EQ(0, left);
  // Only the link this test planted goes: /tmp is shared, and a scan of it races with others.
  std::string pid = ReadFile(pidFile);
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
  ASSERT_FALSE(pid.empty());
  const std::string link = "/tmp/kt2610_host_" + pid + ".ini";
  char target[4096];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  if (n > 0 && std::string(target, static_cast<size_t>(n)) == victim) ::unlink(link.c_str());
}

}  // namespace
