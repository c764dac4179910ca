// One more entry point for a copy of the module that the exit stress test loads: it starts
// threads of the module's own that write diagnostic lines until the process ends.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/comstream.h"
#include "tools/syslog.h"
#include "tools/win32_thread.h"

namespace {

std::atomic<int64_t> gLines{0};

class Writer : public Win32::Thread {
 public:
  explicit Writer(int number) : mNumber(number) {}

 protected:
  uint32_t Run() override {
    const std::string trace = "trace line of writer " + std::to_string(mNumber) + "\n";
    for (;;) {
      DiagnosticOut().write(trace.data(), static_cast<std::streamsize>(trace.size()));
      DiagnosticOut().flush();
      WriteSystemLog(SLMessage::Local("system-log line of writer %d", mNumber), 6, "STRESS", 0, "",
                     "");
      gLines += 2;
    }
  }

 private:
  int mNumber;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void KtStressStartWriters(int count) {
  static auto* writers = new std::vector<IRefPtr<Writer>>;
  for (int i = 0; i < count; ++i) {
    writers->push_back(new Writer(i));
    writers->back()->Start();
  }
}

extern "C" __attribute__((visibility("default"))) int64_t KtStressLinesWritten() {
  return gLines.load();
}
