// The process-wide trace channel of the mapped translators: named after the module's own file,
// separator ": ", off until a map with EnableTracing switches it on. Lines can also be watched,
// so that their text can be checked without a debugger.
#pragma once

#include <functional>

#include "tools/trace.h"
#include "tools/zrstring.h"

namespace XLVYR {

Diagnostic::Trace& MappedTraceChannel();

// Every line written on the channel while it is on goes to the watcher too (null: none).
// Answers the previous watcher.
using TraceWatcher = std::function<void(const ZRString& line)>;
TraceWatcher SetMappedTraceWatcher(TraceWatcher watcher);

}  // namespace XLVYR
