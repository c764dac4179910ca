/*
 * Runs text through an output stream whose buffer hands it to a console component as UTF-16
 * messages, with a fake console recording what arrives. Text is held until the buffer of 1024
 * characters overflows or the stream is flushed, and a console that fails does not put the stream
 * in a failed state. The later tests point the module's shared diagnostic streams at such a stream
 * and write from several threads. They must put the previous sink back before the local stream is
 * destroyed.
 */
#include "tools/comstream.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/host_console.h"
#include "tools/syslog.h"
#include "tools/zrxmsg.h"

namespace {

constexpr const char* kConsole = "Test.Console";

// Record shared between the fixture and the consoles its factory makes, so messages stay readable
// after a stream is gone. Writers append under the lock; the tests read without it, once the
// writing threads are joined.
struct Sent {
  std::mutex lock;
  std::vector<std::u16string> texts;
  // Result the fake console gives for each message; 0 is success.
  Platform::HRESULT answer = 0;
};

class FakeConsole : public Platform::HostLogConsole {
 public:
  explicit FakeConsole(Sent& sent) : mSent(sent) {}
  Platform::HRESULT WriteLogMsg(const std::u16string& text) override {
    std::lock_guard<std::mutex> hold(mSent.lock);
    // The text is recorded before the answer is given, so a message answered with a failure still
    // counts as delivered to the console.
    mSent.texts.push_back(text);
    return mSent.answer;
  }

 private:
  Sent& mSent;
};

class COMStreamTest : public ::testing::Test {
 protected:
  // Declared before the override, whose factory refers to it: members are destroyed in reverse
  // order, so the record outlives the registration.
  Sent sent;
  Platform::ScopedComponentOverride fake{kConsole,
                                         [this] { return std::make_shared<FakeConsole>(sent); }};
};

TEST_F(COMStreamTest, SendsFullBufferOnNextCharacterAndRestOnFlush) {
  struct Case {
    size_t chars;
    std::vector<size_t> sends;
  } cases[] = {{1024, {1024}}, {1025, {1024, 1}}, {0, {}}, {2049, {1024, 1024, 1}}};
  // A full buffer waits for one more character. With 2049, characters 1025 and 2049 each push out
  // 1024 and the flush sends the last one; with 1024 only the flush sends; with none the flush
  // sends no message at all.
  for (const auto& c : cases) {
    sent.texts.clear();
    COMStream stream(kConsole);
    stream << std::string(c.chars, 'x');
    stream.flush();
    std::vector<size_t> sizes;
    for (const auto& t : sent.texts) sizes.push_back(t.size());
    EXPECT_EQ(c.sends, sizes) << c.chars;
    EXPECT_TRUE(stream.good());
  }
}

TEST_F(COMStreamTest, ConvertsWindows1252AndDropsUnflushedText) {
  {
    COMStream stream(kConsole);
    // Byte E9 becomes U+00E9 and byte 80 the euro sign U+20AC; copying bytes unchanged into UTF-16
    // would get the second one wrong.
    stream << "caf\xE9 \x80" << std::flush;
    stream << "never sent";
  }
  ASSERT_EQ(1u, sent.texts.size());
  EXPECT_EQ(u"caf\u00E9 \u20AC", sent.texts[0]);
}

TEST_F(COMStreamTest, FailingConsoleLeavesStreamGood) {
  COMStream stream(kConsole);
  sent.answer = Platform::kHrFail;
  stream << "lost" << std::flush;
  Platform::UnregisterComponent(kConsole);  // the registered object stays reachable
  stream << "still" << std::flush;
  EXPECT_EQ(2u, sent.texts.size());
  EXPECT_TRUE(stream.good());
}

TEST(COMStream, ConstructionFailures) {
  // Gives the text of the exception the constructor throws, or "no failure" when it succeeds.
  auto message = [](const char* progId) {
    try {
      COMStream stream(progId);
    } catch (const ZRXmsg& e) {
      return e.Message().Str();
    }
    return std::string("no failure");
  };
  // An unknown name has its own message; a factory that throws and an object of the wrong type
  // share the other one.
  EXPECT_EQ("Could not find display console CLSID", message("No.Such.Console"));
  {
    Platform::ScopedComponentOverride failing(
        kConsole, []() -> Platform::ComponentPtr { throw Platform::ComError(Platform::kHrFail); });
    EXPECT_EQ("Could not establish display console connection", message(kConsole));
  }
  {
    // An object that is not a console.
    Platform::ScopedComponentOverride wrong(kConsole,
                                            [] { return std::make_shared<Platform::Component>(); });
    EXPECT_EQ("Could not establish display console connection", message(kConsole));
  }
}

TEST_F(COMStreamTest, ConcurrentWritersLoseNoCharacter) {
  COMStream stream(kConsole);
  constexpr int kThreads = 4, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&stream, t] {
      const std::string line(63, static_cast<char>('a' + t));
      // Writes straight to the buffer, because the ostream's own formatting and state are not made
      // for concurrent use. Each call passes 63 letters and a newline, 64 characters.
      for (int i = 0; i < kLines; ++i) stream.rdbuf()->sputn((line + "\n").data(), 64);
    });
  }
  for (auto& th : threads) th.join();
  stream.flush();
  size_t total = 0;
  for (const auto& t : sent.texts) total += t.size();
  // 4 threads x 200 lines x 64 characters = 51200. Only the count is checked here, not the order.
  EXPECT_EQ(size_t{kThreads} * kLines * 64, total);
}

TEST(DiagnosticStreams, DiscardUntilPointedAtAConsole) {
  DiagnosticErr() << "nowhere" << std::endl;
  EXPECT_TRUE(DiagnosticErr().good());
  // With unitbuf the error stream flushes after each insertion, and the tie flushes the output
  // stream before error text is written, which keeps the two in order.
  EXPECT_TRUE(DiagnosticErr().flags() & std::ios::unitbuf);
  EXPECT_EQ(&DiagnosticOut(), DiagnosticErr().tie());
}

// A trace line written in pieces and a system-log line from another thread, both through the
// module's diagnostic streams: every line reaches the console whole.
TEST_F(COMStreamTest, ConcurrentDiagnosticLinesReachTheConsoleWhole) {
  COMStream stream(kConsole);
  std::streambuf* const previousSink = SetDiagnosticSink(stream.rdbuf());
  // Sends the local copy of system-log lines to the error stream, so they meet the trace lines at
  // the same sink.
  std::ostream* const previousLocal = SetSystemLogLocalStream(&DiagnosticErr());
  constexpr int kLines = 2000;
  const std::string trace(50, 't');
  std::thread tracer([&] {
    for (int i = 0; i < kLines; ++i) {
      // Three separate writes make one line, leaving two gaps where the other thread's text could
      // cut in.
      DiagnosticOut().write("trace ", 6);
      DiagnosticOut().write(trace.data(), static_cast<std::streamsize>(trace.size()));
      DiagnosticOut().write("\n", 1);
      DiagnosticOut().flush();
    }
  });
  std::thread logger([] {
    for (int i = 0; i < kLines; ++i) {
      WriteSystemLog(SLMessage::Local("%s", std::string(50, 's').c_str()), 6, "SRC", 0, "", "");
    }
  });
  tracer.join();
  logger.join();
  // Both threads are joined by now, so nothing writes through the stream when it is detached and
  // later destroyed.
  SetSystemLogLocalStream(previousLocal);
  SetDiagnosticSink(previousSink);
  std::u16string all;
  // Message boundaries need not fall on line ends, so the messages are joined before being split
  // at newlines.
  for (const auto& t : sent.texts) all += t;
  int traces = 0, logs = 0, broken = 0;
  size_t start = 0;
  for (size_t end; (end = all.find(u'\n', start)) != std::u16string::npos; start = end + 1) {
    const std::u16string line = all.substr(start, end - start);
    // A trace line must match in full. A log line has a varying head, so only its opening bracket
    // and its last 52 characters are compared: a space, 50 letters and the closing bracket. The
    // size test comes first because the subtraction would wrap on a shorter line.
    if (line == u"trace " + std::u16string(50, u't')) {
      ++traces;
    } else if (line.size() > 52 && line.front() == u'[' &&
               line.substr(line.size() - 52) == u" " + std::u16string(50, u's') + u"]") {
      ++logs;
    } else {
      ++broken;
    }
  }
  EXPECT_EQ(0, broken);
  EXPECT_EQ(kLines, traces);
  EXPECT_EQ(kLines, logs);
}

// The error stream flushes after every insertion; lines written to it in pieces on two threads
// still reach the console whole, and a line that never ends leaves when its thread ends.
TEST_F(COMStreamTest, ConcurrentPiecewiseErrorLinesReachTheConsoleWhole) {
  COMStream stream(kConsole);
  std::streambuf* const previousSink = SetDiagnosticSink(stream.rdbuf());
  constexpr int kLines = 2000;
  auto writer = [](char who) {
    for (int i = 0; i < kLines; ++i) {
      // Seven insertions make one line, each followed by a flush, so the pieces must be held back
      // per thread until the newline.
      DiagnosticErr() << "line " << who << " " << i << " of " << kLines << '\n';
    }
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  {
    std::thread c([] {
      DiagnosticErr() << "half "
                      << "a line" << std::flush;
    });
    // The join also waits for the thread's exit work, which hands over the unfinished text; the
    // sink may be changed only after that.
    c.join();
  }
  SetDiagnosticSink(previousSink);
  stream.flush();
  std::u16string all;
  for (const auto& t : sent.texts) all += t;
  int lines[2] = {0, 0}, broken = 0;
  size_t start = 0;
  for (size_t end; (end = all.find(u'\n', start)) != std::u16string::npos; start = end + 1) {
    const std::u16string line = all.substr(start, end - start);
    // The tail " of 2000" is 8 characters, so the size test keeps both the index 5 and the
    // subtraction in range.
    const bool whole = line.size() > 7 && line.rfind(u"line ", 0) == 0 &&
                       (line[5] == u'a' || line[5] == u'b') &&
                       line.substr(line.size() - 8) == u" of 2000";
    if (whole) {
      ++lines[line[5] - u'a'];
    } else {
      ++broken;
    }
  }
  EXPECT_EQ(0, broken);
  EXPECT_EQ(kLines, lines[0]);
  EXPECT_EQ(kLines, lines[1]);
  // The loop leaves start just past the last newline, so this is the unfinished line alone.
  const std::u16string rest = all.substr(start);
  EXPECT_EQ(std::string(rest.begin(), rest.end()), "half a line");  // handed as its thread ended
}

}  // namespace
