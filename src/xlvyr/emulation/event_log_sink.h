// Where emulated modules write their events: the device's event log in the log buffer, or a
// test's recorder.
#pragma once

#include <cstdint>

#include "tools/utils/refptr.h"
#include "tools/zrstring.h"
#include "vyr/tree/translationtree.h"
#include "vyr/typescpp/duqtype.h"

namespace XLVYR {

class EventLogSink {
 public:
  virtual ~EventLogSink() = default;
  // Appends the event (an EventType) at time to the log register handle of the device; the
  // event's arena is destroyed after the call. Failures throw.
  virtual void Append(const ZRString& translatorName, uint32_t handle, uint32_t deviceId,
                      const IRefPtr<TranslationTree>& tree, DUQType* event, double time) = 0;
};

// The process-wide sink that appends to the log buffer.
EventLogSink& LogBufferEventSink();

}  // namespace XLVYR
