/*
 * Sends labelled lines to the debugger output. Write drops the text at once while the channel is
 * off; otherwise it passes it through Format and then Output, both virtual, so a derived channel
 * can change the layout or the target separately.
 */
#include "tools/trace.h"

#include "platform/debug_output.h"

namespace Diagnostic {

namespace {

const ZRString& LineEnd() {
  static const ZRString* s = new ZRString("\n");
  return *s;
}

const ZRString& DefaultSeparator() {
  static const ZRString* s = new ZRString(": ");
  return *s;
}

// Made while the module loads, before any channel's thread can ask for them.
[[maybe_unused]] const bool gConstantsMade = (LineEnd(), DefaultSeparator(), true);

}  // namespace

Trace::Trace(const ZRString& name) : mName(name), mSeparator(DefaultSeparator()) {}

Trace::Trace(const ZRString& name, const ZRString& separator)
    : mName(name), mSeparator(separator) {}

void Trace::Write(const ZRString& label, const ZRString& text) {
  if (!Enabled()) return;
  ZRString line;
  Format(line, text, ZRString(label));
  Output(line);
}

void Trace::Format(ZRString& out, const ZRString& text, const ZRString& label) {
  // Without a label the separator is left out too; label "a" and text "b" give "a: b" by default.
  if (label.IsEmpty()) {
    out = text + LineEnd();
  } else {
    out = label + mSeparator + text + LineEnd();
  }
}

void Trace::Output(const ZRString& line) {
  Platform::OutputDebugString(line.View());
}

}  // namespace Diagnostic
