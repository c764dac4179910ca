// Fakes of the host's components and an event-log socket for the diagnostics tests.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/db_settings.h"
#include "platform/host_settings.h"
#include "platform/syslog_service.h"
#include "platform/timezone.h"

namespace diagtest {

// One accepted LogMessage call. The strings are copies, so a test can compare them after the call
// has returned.
struct ServiceCall {
  int32_t severity;
  std::u16string source;
  int32_t number;
  std::u16string text;
  std::u16string origin;
};

// A system-log component that records its calls and fails while `answer` is a failure.
struct ServiceLog {
  // Guards `calls`, which several threads may append to; the other two members are atomics and
  // need no lock.
  std::mutex lock;
  std::vector<ServiceCall> calls;
  std::atomic<int> created{0};
  std::atomic<Platform::HRESULT> answer{0};
};

class FakeSystemLog : public Platform::SystemLogService {
 public:
  // Keeps a reference, so the log must outlive the components made on it.
  explicit FakeSystemLog(ServiceLog& log) : mLog(log) {}
  Platform::HRESULT LogMessage(int32_t severity, const std::u16string& source, int32_t number,
                               const std::u16string& text, const std::u16string& origin,
                               const std::u16string&) override {
    // Read once, so the code tested and the code returned are the same even if a test changes
    // `answer` meanwhile. A failing call returns before the push and leaves no trace in `calls`.
    const Platform::HRESULT hr = mLog.answer;
    if (Platform::Failed(hr)) return hr;
    std::lock_guard<std::mutex> hold(mLog.lock);
    mLog.calls.push_back({severity, source, number, text, origin});
    return 0;
  }

 private:
  ServiceLog& mLog;
};

// Each run makes a new component on the same log, so `created` counts the runs and a zero proves
// the component was never asked for.
inline Platform::ComponentFactory SystemLogFactory(ServiceLog& log) {
  return [&log] {
    ++log.created;
    return std::make_shared<FakeSystemLog>(log);
  };
}

class FakeNodeName : public Platform::DatabaseSettingsService {
 public:
  explicit FakeNodeName(std::u16string name) : mName(std::move(name)) {}
  Platform::HRESULT GetNodeName(std::u16string& name) override {
    name = mName;
    return 0;
  }

 private:
  std::u16string mName;
};

// Local time equals UTC, so expected times do not depend on the machine's zone. When told to fail
// it leaves *local unwritten.
class UtcZone : public Platform::TimeZoneService {
 public:
  explicit UtcZone(bool fail = false) : mFail(fail) {}
  Platform::HRESULT UtcToLocal(double utc, int32_t, double* local) override {
    if (mFail) return Platform::kHrFail;
    *local = utc;
    return 0;
  }

 private:
  bool mFail;
};

// A datagram socket in a temporary folder standing in for the system's syslog socket.
class EventSocket {
 public:
  EventSocket() {
    // mkdtemp replaces the X's in place, so it needs a writable string and `dir` then holds the
    // final name.
    std::string dir = ::testing::TempDir() + "evXXXXXX";
    mDir = ::mkdtemp(dir.data()) ? dir : "";
    mPath = mDir + "/log";
    mFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The address was zeroed and its last byte is not copied to, so the path stays terminated.
    std::strncpy(a.sun_path, mPath.c_str(), sizeof a.sun_path - 1);
    EXPECT_EQ(0, ::bind(mFd, reinterpret_cast<sockaddr*>(&a), sizeof a)) << mPath;
  }
  // bind made a file that close does not remove, and rmdir takes only an empty folder, so unlink
  // comes before it.
  ~EventSocket() {
    ::close(mFd);
    ::unlink(mPath.c_str());
    ::rmdir(mDir.c_str());
  }
  const std::string& Path() const { return mPath; }

  // Everything that has arrived so far.
  std::vector<std::string> Received() {
    std::vector<std::string> out;
    char buf[8192];
    for (;;) {
      // Does not wait: an empty queue gives a negative result and ends the loop. One recv takes
      // one datagram, so entries stay separate strings.
      const ssize_t n = ::recv(mFd, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0) break;
      out.emplace_back(buf, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  std::string mDir, mPath;
  int mFd = -1;
};

}  // namespace diagtest
