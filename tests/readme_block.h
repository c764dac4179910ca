// The README's text for the tests that keep its examples true.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace readme {

inline std::string Text() {
  std::ifstream in(KT_SOURCE_DIR "/README.md");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first fenced block below the heading; empty when there is none.
inline std::string BlockBelow(const std::string& heading) {
  const std::string text = Text();
  const size_t at = text.find("\n" + heading + "\n");
  if (at == std::string::npos) return "";
  const size_t start = text.find("\n```\n", at);
  if (start == std::string::npos) return "";
  const size_t end = text.find("\n```\n", start + 5);
  return end == std::string::npos ? "" : text.substr(start + 5, end - start - 4);
}

}  // namespace readme
