/*
 * Hands the events of emulated modules to the process's log buffer, passing the device id ahead of
 * the register handle; the sink is made on first use and never deleted.
 */
#include "xlvyr/emulation/event_log_sink.h"

#include "xlvyr/logs/log_buffer.h"

namespace XLVYR {

namespace {

class LogBufferSink : public EventLogSink {
 public:
  void Append(const ZRString& translatorName, uint32_t handle, uint32_t deviceId,
              const IRefPtr<TranslationTree>& tree, DUQType* event, double time) override {
    LogBuffer::Instance().Append(translatorName, static_cast<int32_t>(deviceId), handle, tree,
                                 event, time);
  }
};

}  // namespace

EventLogSink& LogBufferEventSink() {
  static auto* sink = new LogBufferSink();
  return *sink;
}

}  // namespace XLVYR
