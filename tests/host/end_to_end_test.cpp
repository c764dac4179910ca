// The shipped pieces together on loopback: the simulated meter serving the demo registers, the
// host tool loading the library and sending the frames over Modbus TCP, and, in this process,
// the library's request path with an injected clock for the clock write and the frames.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "../xl/request_fixture.h"
#include "demo_environment.h"
#include "modbus_tcp_transport.h"
#include "platform/host_settings.h"
#include "tools/clock.h"
#include "tools/syslog.h"
#include "xl/dll_main.h"
#include "xl/engine_factory.h"
#include "xl/process.h"
#include "xlvyr/emulation/device_modules.h"
#include "xlvyr/translators/kt2610_translator.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What the host tool printed: the link status and each statement's result, trimmed.
struct HostRun {
  int exitStatus = -1;
  std::string output;
  int linkStatus = -1;
  std::vector<std::string> results;
};

std::vector<std::string> DemoProgram() {
  std::vector<std::string> lines;
  std::istringstream in(demo::ReadFile(KT_SOURCE_DIR "/demo/read_all.txt"));
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  return lines;
}

// The demo program's values, as the meter's register file gives them; the clock aside.
const std::vector<std::string> kDemoValues = {
    "230.5",   "229.75",    "231.25", "398.75",  "399.5",  "400.25", "12.5",
    "11.75",   "13.25",     "0.5",    "50.0",    "8.25",   "1.5",    "8.375",
    "2.75",    "2.5",       "3.0",    "96.875",  "96.875", "-93.75", "-87.5",
    "\"Lag\"", "1234567.0", "4321.0", "98765.0", "8760.0", "clock",  "\"KT2610\"",
    "100.0",   "1.0",       "35.0",   "false",   "true"};

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kt2610_e2e_XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(pattern));
    mDir = pattern;
    demo::WriteDeviceFiles(mDir);
    ASSERT_TRUE(demo::WriteDatabase(mDir + "/config.db", "libkt2610.so"));
    ASSERT_TRUE(demo::WriteFile(mDir + "/host.ini", Settings()));
    meter.SetDirectory(mDir);
    ASSERT_TRUE(meter.Start()) << "the simulated meter did not start";
  }
  void TearDown() override {
    meter.Stop();
    std::system(("rm -rf '" + mDir + "'").c_str());
  }

  std::string Settings() const { return demo::Settings(mDir); }

  HostRun Host(const std::vector<std::string>& statements, int timeoutMs = 1000,
               std::string address = "") {
    if (address.empty()) address = meter.Address();
    demo::WriteFile(mDir + "/program.txt", [&] {
      std::string text;
      for (const std::string& s : statements) text += s + "\n";
      return text;
    }());
    const std::string command =
        "timeout 30 " KT_HOST_TOOL " --library " KT_MODULE_PATH " --settings " + mDir +
        "/host.ini --meter " + address + " --timeout-ms " + std::to_string(timeoutMs) +
        " --device 42 --translator 7 --program " + mDir + "/program.txt 2>&1";
    HostRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      run.output.append(buffer, n);
    run.exitStatus = WEXITSTATUS(::pclose(pipe));
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("link status: ", 0) == 0) run.linkStatus = std::stoi(line.substr(13));
      if (line.size() > 1 && line[0] == '[' && std::isdigit(static_cast<unsigned char>(line[1]))) {
        std::string value = line.substr(line.find(']') + 1);
        value.erase(0, value.find_first_not_of(' '));
        run.results.push_back(value);
      }
    }
    return run;
  }

  std::string mDir;
  demo::SimulatedMeter meter;
};

TEST_F(EndToEnd, DemoRegistersReadTheMetersValuesAndAMissingOneItsException) {
  std::vector<std::string> program = DemoProgram();
  ASSERT_EQ(kDemoValues.size(), program.size());
  program.push_back(std::string(demo::kMissingHandle) + " 21 void");
  const HostRun run = Host(program);
  ASSERT_EQ(0, run.exitStatus) << run.output;
  EXPECT_EQ(0, run.linkStatus) << run.output;
  ASSERT_EQ(program.size(), run.results.size()) << run.output;
  const double now = NowUnixSeconds();
  for (size_t i = 0; i < kDemoValues.size(); ++i) {
    if (kDemoValues[i] == "clock") {
      EXPECT_NEAR(now, std::stod(run.results[i]), 60.0) << run.output;
      continue;
    }
    EXPECT_EQ(kDemoValues[i], run.results[i]) << program[i];
  }
  EXPECT_NE(std::string::npos, run.results.back().find("Illegal Data Address")) << run.output;
  EXPECT_NE(std::string::npos, run.results.back().find("4")) << run.output;
}

TEST_F(EndToEnd, SetupRegisterWriteReachesTheMeter) {
  const HostRun write = Host({"0x0A000040 22 250"});
  ASSERT_EQ(0, write.exitStatus) << write.output;
  EXPECT_EQ((std::vector<std::string>{"true"}), write.results) << write.output;
  EXPECT_EQ(250, meter.ReadHolding(6000));
  const HostRun read = Host({"0x0A000040 21 void"});
  EXPECT_EQ((std::vector<std::string>{"250.0"}), read.results) << read.output;
}

TEST_F(EndToEnd, StoppedMeterTimesOutAndTheNextRequestSucceeds) {
  const uint16_t port = meter.Port();
  meter.Stop();
  const HostRun lost = Host({"0x0A000001 21 void"}, 300);
  EXPECT_NE(std::string::npos, lost.output.find("Timeout")) << lost.output;
  EXPECT_TRUE(lost.results.empty()) << lost.output;
  ASSERT_TRUE(meter.Start(port));
  const HostRun back = Host({"0x0A000001 21 void"});
  EXPECT_EQ(0, back.linkStatus) << back.output;
  EXPECT_EQ((std::vector<std::string>{"230.5"}), back.results) << back.output;
}

// A failed exchange with the meter is a failed poll, which a script tells from its exit status.
TEST_F(EndToEnd, FailedExchangeWithTheMeterExitsWithItsOwnStatus) {
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // never accepts
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  ASSERT_EQ(0, ::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(0, ::listen(silent, 4));
  ASSERT_EQ(0, ::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &size));
  meter.Stop();
  const struct {
    const char* what;
    std::string address;
  } cases[] = {
      {"stopped meter", meter.Address()},
      {"unknown host", "meter.invalid:502"},
      {"silent peer", "127.0.0.1:" + std::to_string(ntohs(a.sin_port))},
  };
  for (const auto& c : cases) {
    const HostRun run = Host({"0x0A000001 21 void"}, 300, c.address);
    EXPECT_EQ(3, run.exitStatus) << c.what << "\n" << run.output;
    EXPECT_GT(run.linkStatus, 0) << c.what << "\n" << run.output;
  }
  ::close(silent);
}

// The frames the library hands the host, recorded on their way to the meter.
struct RecordingTransport {
  ModbusTcpTransport* tcp;
  std::vector<Bytes> pdus;
  static int32_t Callback(void* context, const uint8_t* frame, int32_t length, uint8_t* reply,
                          int32_t* replyLength) {
    auto* self = static_cast<RecordingTransport*>(context);
    DL_Info sent;
    ByteReader in(frame, static_cast<size_t>(length));
    ReadDL_Info(in, sent, false);
    self->pdus.emplace_back(sent.Payload(), sent.Payload() + sent.PayloadLength());
    return ModbusTcpTransport::Callback(self->tcp, frame, length, reply, replyLength);
  }
};

// The family's translator as the module builds it, but without a calculation engine: its
// threads would read the test's clock after it is gone.
class EngineFreeTranslator : public XLVYR::KT2610Translator {
 public:
  using XLVYR::KT2610Translator::KT2610Translator;
  bool BuildModules(const IRefPtr<XLVYR::Cache>& cache, const IRefPtr<TranslationMap>& map,
                    const IRefPtr<TranslationTree>& tree) override {
    return static_cast<bool>(XLVYR::CreateDeviceModules(map->CalcInfoHandles, cache, tree));
  }
};

std::vector<uint8_t> DeviceRequest(const std::vector<request_test::StatementSpec>& statements) {
  return request_test::ProgramRequest(statements);  // device 42, translator 7
}

TEST_F(EndToEnd, InProcessFramesOfTheDemoProgramAndTheClockWrite) {
  // The library's request path in this process, with its clock in the test's hands.
  ASSERT_TRUE(demo::WriteDatabase(mDir + "/config.db", XL::GetOwnDllName().Str()));
  Platform::ReplaceHostSettings(Platform::HostSettings::FromText(Settings()));
  SetArenaOwnershipCheck(false);
  std::ostringstream local;
  SetSystemLogLocalStream(&local);
  constexpr double kStart = 1893492120.0;  // 2030-01-01 10:02:00 UTC
  ManualTimeSource clock(5000000, kStart);
  ScopedTimeSource scope(clock);
  XL::SetDeviceTranslatorMaker([](int32_t id, const ZRString&) {
    return IRefPtr<XL::Engine>(new EngineFreeTranslator(static_cast<uint32_t>(id)));
  });
  ModbusTcpTransport tcp("127.0.0.1", meter.Port(), 1000);
  RecordingTransport recorder{&tcp, {}};

  auto call = [&](const std::vector<request_test::StatementSpec>& statements) {
    const std::vector<uint8_t> request = DeviceRequest(statements);
    std::vector<uint8_t> reply(65536);
    int32_t length = static_cast<int32_t>(reply.size());
    EXPECT_TRUE(XL::ProcessRequest(&recorder, request.data(), static_cast<int32_t>(request.size()),
                                   reply.data(), &length, &RecordingTransport::Callback))
        << local.str();
    auto decoded = request_test::ReadReply(reply.data(), static_cast<size_t>(length));
    std::vector<std::string> out;
    for (DUQType* v : decoded->results) out.push_back(request_test::Describe(v));
    return out;
  };

  std::vector<request_test::StatementSpec> demo;
  for (const std::string& line : DemoProgram())
    demo.push_back({static_cast<uint32_t>(std::stoul(line, nullptr, 0)), 21, nullptr});
  const std::vector<std::string> values = call(demo);
  ASSERT_EQ(demo.size(), values.size());
  EXPECT_EQ("230.5", values[0]);
  EXPECT_EQ("true", values.back());
  // The setup registers first (the cache's refresh of its setup entries), then the program's
  // reads, merged into one message per run of registers between the meter's holes.
  const std::vector<Bytes> expected = {
      {0x03, 0x17, 0x70, 0x00, 0x02},  // 6000-6001: the setup registers
      {0x03, 0x0B, 0xB8, 0x00, 0x16},  // 3000-3021: voltages, currents, frequency
      {0x03, 0x0C, 0x1C, 0x00, 0x14},  // 3100-3119: powers, power factors
      {0x03, 0x0C, 0x80, 0x00, 0x07},  // 3200-3206: energies, hours
      {0x03, 0x14, 0x8B, 0x00, 0x04},  // 5259-5262: the clock
      {0x03, 0x01, 0xF4, 0x00, 0x04},  // 500-503: the model text
      {0x04, 0x00, 0x00, 0x00, 0x01},  // input 0: temperature
      {0x01, 0x00, 0x00, 0x00, 0x01},  // coil 0
      {0x02, 0x00, 0x00, 0x00, 0x01},  // discrete input 0
  };
  EXPECT_EQ(expected, recorder.pdus);

  // The first check put the first clock write 300 s ahead: now it goes first.
  clock.AdvanceMs(301000);  // 10:07:01, clear of 10:05 and 10:10
  recorder.pdus.clear();
  const std::vector<std::string> clockValue = call({{0x0A000030, 21, nullptr}});
  ASSERT_EQ(3u, recorder.pdus.size());
  EXPECT_EQ(recorder.pdus[0],
            (Bytes{0x10, 0x14, 0x81, 0x00, 0x09, 0x12, 0x03, 0xEB, 0xFF, 0xFF, 0x07, 0xEE,
                   0x00, 0x01, 0x00, 0x01, 0x00, 0x0A, 0x00, 0x07, 0x00, 0x01, 0x00, 0x00}));
  EXPECT_EQ(recorder.pdus[1], expected[0]);  // the setup registers' period is over
  EXPECT_EQ(recorder.pdus[2], expected[4]);
  ASSERT_EQ(1u, clockValue.size());
  EXPECT_NEAR(kStart + 301, std::stod(clockValue[0]), 5.0) << clockValue[0];
  EXPECT_NE(std::string::npos, local.str().find("TimeSyncing 'Meter 7'")) << local.str();

  XL::SetDeviceTranslatorMaker(nullptr);
  SetSystemLogLocalStream(nullptr);
  SetArenaOwnershipCheck(true);
  Platform::ReplaceHostSettings(Platform::HostSettings::FromText(""));
}

}  // namespace
