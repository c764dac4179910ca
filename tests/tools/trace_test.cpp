/*
 * Checks that a trace channel turns writes into labelled lines only while it is enabled. Write
 * passes label and text through Format and hands the finished line to Output; the first test
 * overrides both to watch them, and the second lets the default Output append to the configured
 * file.
 */
#include "tools/trace.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "platform/host_settings.h"

namespace {

class CapturingTrace : public Diagnostic::Trace {
 public:
  using Trace::Trace;
  void Output(const ZRString& line) override { lines.push_back(line.Str()); }
  void Format(ZRString& out, const ZRString& text, const ZRString& label) override {
    // Counting calls shows that a disabled channel skips the formatting as well as the output.
    ++formats;
    Trace::Format(out, text, label);
  }
  std::vector<std::string> lines;
  int formats = 0;
};

TEST(Trace, LinesOfEnabledChannelsOnly) {
  CapturingTrace off("XL");
  off.Write("XL", "dropped");
  EXPECT_TRUE(off.lines.empty());
  EXPECT_EQ(0, off.formats);

  CapturingTrace xl("XL");
  xl.SetEnabled(true);
  xl.Write("XL", "two\nlines");
  xl.Write("", "bare");
  // The second argument replaces the default separator, a colon and a space. An empty label, as in
  // the bare line above, gets no separator.
  CapturingTrace txmod("TXMOD", ":");
  txmod.SetEnabled(true);
  txmod.Write(txmod.Name(), "");
  EXPECT_EQ((std::vector<std::string>{"XL: two\nlines\n", "bare\n"}), xl.lines);
  EXPECT_EQ((std::vector<std::string>{"TXMOD:\n"}), txmod.lines);

  xl.SetEnabled(false);
  xl.Write("XL", "late");
  EXPECT_EQ(2u, xl.lines.size());
}

}  // namespace

namespace {

TEST(Trace, DefaultOutputGoesToConfiguredDebugFile) {
  const std::string path = ::testing::TempDir() + "trace_" + std::to_string(::getpid()) + ".txt";
  ::unlink(path.c_str());
  Platform::ReplaceHostSettings(
      Platform::HostSettings::FromText("[Debug]\nOutputFile=" + path + "\n"));
  Diagnostic::Trace trace("LOGBUF", ":");
  trace.SetEnabled(true);
  trace.Write(trace.Name(), "one");
  trace.Write(trace.Name(), "two");
  // The trace is still alive here, so lines must reach the file without waiting for its
  // destructor.
  std::ifstream in(path);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ("LOGBUF:one\nLOGBUF:two\n", got.str());
  ::unlink(path.c_str());
}

}  // namespace
