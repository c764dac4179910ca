// Trace channels: named, switchable streams of debugging lines on the debugger output.
#pragma once

#include <atomic>

#include "tools/zrstring.h"

namespace Diagnostic {

class Trace {
 public:
  explicit Trace(const ZRString& name);
  Trace(const ZRString& name, const ZRString& separator);
  virtual ~Trace() = default;

  // Off at creation; the owner switches it, from any thread.
  bool Enabled() const { return mEnabled.load(std::memory_order_relaxed); }
  void SetEnabled(bool on) { mEnabled.store(on, std::memory_order_relaxed); }
  const ZRString& Name() const { return mName; }
  const ZRString& Separator() const { return mSeparator; }

  // One line of label, separator and text; nothing at all while the channel is off.
  void Write(const ZRString& label, const ZRString& text);

  virtual void Output(const ZRString& line);
  virtual void Format(ZRString& out, const ZRString& text, const ZRString& label);

 private:
  std::atomic<bool> mEnabled{false};
  ZRString mName;
  ZRString mSeparator;
};

}  // namespace Diagnostic
