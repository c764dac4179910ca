// The simulated meter, run as a script runs it: its clients, its arguments and its signals.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "../host/demo_environment.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A read of holding register 6001 (the demo's CT ratio, 100) for the unit, as one ADU.
Bytes ReadRequest(uint16_t id, uint8_t unit = 1) {
  return {uint8_t(id >> 8), uint8_t(id), 0, 0, 0, 6, unit, 3, 0x17, 0x70, 0, 1};
}
Bytes ReadReply(uint16_t id, uint8_t unit = 1) {
  return {uint8_t(id >> 8), uint8_t(id), 0, 0, 0, 5, unit, 3, 2, 0, 100};
}

// A raw Modbus TCP client whose every wait is bounded.
class Client {
 public:
  explicit Client(uint16_t port) {
    mSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    mConnected = ::connect(mSocket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { ::close(mSocket); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool Connected() const { return mConnected; }
  bool Send(const Bytes& bytes) {
    return ::send(mSocket, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }
  // The next ADU; empty when none came within the wait or the meter closed the connection
  // (closed tells which).
  Bytes Receive(int waitMs = 5000, bool* closed = nullptr) {
    Bytes adu;
    size_t want = 7;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (adu.size() < want) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      pollfd p{mSocket, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) return {};
      uint8_t byte;
      if (::recv(mSocket, &byte, 1, 0) != 1) {
        if (closed) *closed = true;
        return {};
      }
      adu.push_back(byte);
      if (adu.size() == 7) want = 6 + size_t(adu[4] << 8 | adu[5]);
    }
    return adu;
  }
  Bytes Exchange(const Bytes& request) { return Send(request) ? Receive() : Bytes{}; }

 private:
  int mSocket = -1;
  bool mConnected = false;
};

class SimulatedMeterTool : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kt2610_simmeter_XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(pattern));
    mDir = pattern;
    meter.SetDirectory(mDir);
  }
  void TearDown() override {
    meter.Stop();
    std::system(("rm -rf '" + mDir + "'").c_str());
  }

  std::string mDir;
  demo::SimulatedMeter meter;
};

// Descriptors of 1024 and above lie beyond what a select set holds.
TEST_F(SimulatedMeterTool, ServesClientsOnDescriptorsAbove1023) {
  meter.SetOpenDescriptorsBelow(1030);
  ASSERT_TRUE(meter.Start()) << meter.Log();
  for (uint16_t id = 1; id <= 3; ++id) {
    Client c(meter.Port());
    EXPECT_EQ(ReadReply(id), c.Exchange(ReadRequest(id))) << meter.Log();
  }
  EXPECT_TRUE(meter.Stop()) << meter.Log();
}

// The meter serves 64 clients at once; one more is told so and closed, the others go on.
TEST_F(SimulatedMeterTool, RefusesClientsBeyondItsCap) {
  ASSERT_TRUE(meter.Start()) << meter.Log();
  std::vector<std::unique_ptr<Client>> clients;
  for (uint16_t id = 1; id <= 64; ++id) {
    clients.push_back(std::make_unique<Client>(meter.Port()));
    ASSERT_EQ(ReadReply(id), clients.back()->Exchange(ReadRequest(id))) << id;
  }
  Client extra(meter.Port());
  ASSERT_TRUE(extra.Connected());
  bool closed = false;
  extra.Send(ReadRequest(65));
  EXPECT_EQ(Bytes{}, extra.Receive(5000, &closed));
  EXPECT_TRUE(closed);
  EXPECT_NE(std::string::npos, meter.Log().find("refused a client: it serves 64 at most"))
      << meter.Log();
  EXPECT_EQ(ReadReply(66), clients[0]->Exchange(ReadRequest(66)));
  clients.pop_back();  // a place is free again
  bool served = false;
  for (int attempt = 0; attempt < 100 && !served; ++attempt) {  // until the meter saw the close
    Client next(meter.Port());
    served = next.Exchange(ReadRequest(67)) == ReadReply(67);
  }
  EXPECT_TRUE(served);
}

// A client that sends part of a frame, or drips it a byte at a time, holds no other client: each
// of the other's exchanges is answered while the frame is still partial, and the frame is
// answered once it is whole.
TEST_F(SimulatedMeterTool, PartialFrameHoldsNoOtherClient) {
  ASSERT_TRUE(meter.Start()) << meter.Log();
  Client slow(meter.Port()), other(meter.Port());
  const Bytes request = ReadRequest(500);
  uint16_t id = 1;
  for (size_t sent = 0; sent < request.size(); ++sent) {
    ASSERT_TRUE(slow.Send(Bytes{request[sent]}));
    EXPECT_EQ(ReadReply(id), other.Exchange(ReadRequest(id))) << "after byte " << sent;
    ++id;
  }
  EXPECT_EQ(ReadReply(500), slow.Receive());
}

// A unit id other than the meter's gets no answer, as from a real meter; 0 and 255 address a
// Modbus TCP device directly. Replies come in the order of the requests, so the first reply
// tells.
TEST_F(SimulatedMeterTool, AnswersOnlyItsUnitId) {
  const struct {
    std::vector<std::string> arguments;
    uint8_t unit;
    bool answered;
  } cases[] = {{{}, 1, true},
               {{}, 0, true},
               {{}, 255, true},
               {{}, 2, false},
               {{}, 247, false},
               {{"--unit", "7"}, 7, true},
               {{"--unit", "7"}, 1, false},
               {{"--unit", "7"}, 0, true}};
  for (const auto& c : cases) {
    meter.SetArguments(c.arguments);
    ASSERT_TRUE(meter.Start()) << meter.Log();
    Client client(meter.Port());
    ASSERT_TRUE(client.Send(ReadRequest(1, c.unit)));
    const Bytes first = client.Exchange(ReadRequest(2, 0));
    EXPECT_EQ(c.answered ? ReadReply(1, c.unit) : ReadReply(2, 0), first) << int(c.unit);
    EXPECT_TRUE(meter.Stop());
  }
}

struct MeterRun {
  int status = -1;
  std::string output;
};

MeterRun RunMeter(const std::string& args) {
  const std::string command = "timeout 10 " KT_SIMMETER_TOOL " " + args + " 2>&1 < /dev/null";
  MeterRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    run.output.append(buffer, n);
  const int raw = ::pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

// What a script waits for or relies on is refused at once with one line, not found missing
// later.
TEST_F(SimulatedMeterTool, RefusesWhatItCannotDoWithOneLine) {
  const std::string registers = mDir + "/registers.txt";
  ASSERT_TRUE(demo::WriteFile(registers, "holding 1 float32 1.5\nholding 2 u16 7\n"));
  const std::string demo = KT_SOURCE_DIR "/demo/demo_registers.txt";
  const struct {
    std::string args, line;
  } cases[] = {
      {"--registers " + demo + " --port 0 --port-file " + mDir + "/absent/port",
       "--port-file " + mDir + "/absent/port: "},
      {"--registers " + registers,
       registers + ":2: holding register 2 is already defined (line 1)"},
      {"--registers " + demo + " --unit 0", "--unit: not a unit id from 1 to 247: '0'"},
      {"--registers " + demo + " --unit 248", "--unit: not a unit id from 1 to 247: '248'"},
  };
  for (const auto& c : cases) {
    const MeterRun run = RunMeter(c.args);
    EXPECT_EQ(2, run.status) << c.args << "\n" << run.output;
    EXPECT_EQ(0u, run.output.rfind("kt2610_simmeter: " + c.line, 0)) << run.output;
    EXPECT_EQ(1, std::count(run.output.begin(), run.output.end(), '\n')) << run.output;
  }
}

// The meter ends on SIGTERM in every build; Stop, on its own thread here so that a wait without
// a bound fails the test instead of hanging it, kills a meter that does not end.
TEST_F(SimulatedMeterTool, StopThreadEndsTheMeterOnSigtermOrKillsItAfterABound) {
  for (const bool paused : {false, true}) {
    ASSERT_TRUE(meter.Start()) << meter.Log();
    const pid_t pid = meter.Pid();
    if (paused) ::kill(pid, SIGSTOP);  // SIGTERM stays pending
    auto stopped = std::async(std::launch::async, [&] { return meter.Stop(); });
    if (stopped.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "Stop did not return" << (paused ? " for a paused meter" : "");
      ::kill(pid, SIGKILL);
    }
    EXPECT_EQ(!paused, stopped.get()) << meter.Log();
    EXPECT_NE(0, ::kill(pid, 0)) << "the meter is still there";
  }
}

}  // namespace
