// The README's example program, run by the host tool against the simulated meter: its results,
// and the Modbus trace that the README shows for it.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../readme_block.h"
#include "demo_environment.h"

namespace {

// Trace lines without their device id and time, which differ from run to run.
std::vector<std::string> TraceLines(const std::string& text) {
  // The greedy middle group keeps any colons inside a line; only the leading number and the
  // closing stamp of 8 digits, a T and 6 digits are cut off.
  const std::regex varying(R"re(^\d+:(.*):\d{8}T\d{6}$)re");
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    // A line of another form is kept under a mark instead of being dropped, so a stray line in the
    // log still makes the comparison fail.
    lines.push_back(std::regex_match(line, m, varying) ? m[1].str() : "unexpected: " + line);
  }
  return lines;
}

TEST(Readme, ExampleProgramAnswersAndTracesWhatTheReadmeSays) {
  const std::string program = readme::BlockBelow("## The host tool");
  const std::string trace = readme::BlockBelow("### The Modbus trace");
  ASSERT_FALSE(program.empty()) << "the README holds no example program";
  ASSERT_FALSE(trace.empty()) << "the README holds no example trace";

  // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
  // literal.
  char pattern[] = "/tmp/kt2610_readme_XXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(pattern));
  const std::string dir = pattern;
  demo::WriteDeviceFiles(dir);
  std::string map = demo::ReadFile(dir + "/demo_map.xml");
  map.insert(map.rfind("</TranslationMap>"),
             "  <TransactionConfiguration DiagnosticFlags=\"3\"/>\n");
  ASSERT_TRUE(demo::WriteFile(dir + "/demo_map.xml", map));
  ASSERT_TRUE(demo::WriteDatabase(dir + "/config.db", "libkt2610.so"));
  ASSERT_TRUE(demo::WriteFile(
      dir + "/host.ini", demo::Settings(dir) + "[Debug]\nOutputFile = " + dir + "/debug.log\n"));
  ASSERT_TRUE(demo::WriteFile(dir + "/program.txt", program));
  demo::SimulatedMeter meter;
  meter.SetDirectory(dir);
  ASSERT_TRUE(meter.Start()) << "the simulated meter did not start";

  // The meter must be running by now, because its address is part of the command. The popen pipe
  // carries only standard output, so standard error is merged into it. A tool that hangs is ended
  // by timeout, whose status 124 fails the check for 0.
  const std::string command = "timeout 30 " KT_HOST_TOOL " --library " KT_MODULE_PATH
                              " --settings " +
                              dir + "/host.ini --meter " + meter.Address() +
                              " --device 42 --translator 7 --program " + dir + "/program.txt 2>&1";
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(nullptr, pipe);
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  // pclose waits for the tool and returns a wait status, from which the exit code has to be
  // extracted.
  const int status = WEXITSTATUS(::pclose(pipe));
  meter.Stop();
  // The log lies in the directory that the next statement removes, so it is read first.
  const std::string written = demo::ReadFile(dir + "/debug.log");
  std::system(("rm -rf '" + dir + "'").c_str());

  EXPECT_EQ(0, status) << output;
  // The read after the write answers the value from before it.
  EXPECT_NE(std::string::npos, output.find("[0]  true\n[1]  100.0\n")) << output;
  EXPECT_EQ(TraceLines(trace), TraceLines(written)) << written;
}

}  // namespace
