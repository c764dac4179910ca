#include "xlvyr/emulation/event_log_sink.h"

#include "tools/zrxmsg.h"

namespace XLVYR {

namespace {

class LogBufferSink : public EventLogSink {
 public:
  void Append(const ZRString&, uint32_t, uint32_t, const IRefPtr<TranslationTree>&, DUQType*,
              double) override {
    throw ZRXmsg("The log buffer is not available");
  }
};

}  // namespace

EventLogSink& LogBufferEventSink() {
  static auto* sink = new LogBufferSink();
  return *sink;
}

}  // namespace XLVYR
