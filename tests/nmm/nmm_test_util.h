// Helpers of the node-message tests: reading bodies and messages from hex texts, capturing the
// module's standard error stream.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "../hex_text.h"
#include "nmm/nmm_mesg.h"
#include "nmm/vyr_message.h"
#include "tools/comstream.h"

namespace nmm_test {

using hex_text::Bytes;
using hex_text::Hex;

inline std::unique_ptr<NodeMessage> ReadBody(const std::vector<uint8_t>& bytes) {
  ByteReader in(bytes.data(), bytes.size());
  return std::unique_ptr<NodeMessage>(NodeMessage::Create(in));
}

template <class T>
std::vector<uint8_t> Encoded(const T& value) {
  ByteWriter out;
  value.Encode(out);
  return out.Take();
}

template <class T>
std::string Printed(const T& value, bool contents = false) {
  std::ostringstream s;
  value.Print(s, contents);
  return s.str();
}

// Points the module's standard error stream at a string while it lives.
class CaptureErr {
 public:
  CaptureErr() : mOld(DiagnosticErr().rdbuf(mText.rdbuf())) {}
  ~CaptureErr() { DiagnosticErr().rdbuf(mOld); }
  std::string Text() const { return mText.str(); }

 private:
  std::ostringstream mText;
  std::streambuf* mOld;
};

}  // namespace nmm_test
