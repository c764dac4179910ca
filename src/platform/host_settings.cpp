/*
 * Parses the host settings text into a map and holds one process-wide instance of it behind a
 * mutex. Values are stored as text, and GetInt converts at each look-up. The shared instance is
 * never changed in place: loading, reloading and replacing each put a new object in, so a reader's
 * pointer keeps a consistent set. The problem text changes under the same lock and belongs to the
 * settings in place.
 */
#include "platform/host_settings.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "platform/regular_file.h"

namespace Platform {
namespace {

// Only A to Z change, whatever the locale; accented Windows-1252 letters must match in case.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string MakeKey(std::string_view section, std::string_view key) {
  std::string k = Lower(Trim(section));
  // FromText splits lines at the newline, so no name it parses contains one and two different
  // pairs cannot run together: Debug and OutputFile give "debug\noutputfile".
  k += '\n';
  k += Lower(Trim(key));
  return k;
}

struct Current {
  std::mutex lock;
  std::shared_ptr<const HostSettings> settings;
  std::string problem;
};

Current& TheCurrent() {
  // Never freed, so settings can still be read while other statics are destroyed.
  static Current* c = new Current();
  return *c;
}

}  // namespace

HostSettings HostSettings::FromText(std::string_view text) {
  HostSettings out;
  std::string section;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    std::string_view line = Trim(text.substr(0, eol));
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      // Without a closing bracket the line is dropped and the previous section goes on; text after
      // the bracket is ignored.
      if (close != std::string_view::npos) section = std::string(line.substr(1, close - 1));
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string_view key = Trim(line.substr(0, eq));
    if (key.empty()) continue;
    out.mValues[MakeKey(section, key)] = std::string(Trim(line.substr(eq + 1)));
  }
  return out;
}

HostSettings HostSettings::FromFile(const std::string& path, std::string* problem) {
  std::string reason;
  bool missing = false;
  const auto text = ReadRegularFile(path, kMaxHostSettingsBytes, reason, &missing);
  if (problem) *problem = text || missing ? std::string() : "'" + path + "': " + reason;
  return text ? FromText(*text) : HostSettings();
}

std::optional<std::string> HostSettings::Get(std::string_view section, std::string_view key) const {
  const auto it = mValues.find(MakeKey(section, key));
  if (it == mValues.end()) return std::nullopt;
  return it->second;
}

std::string HostSettings::GetString(std::string_view section, std::string_view key,
                                    std::string_view fallback) const {
  auto v = Get(section, key);
  return v ? *v : std::string(fallback);
}

int32_t HostSettings::GetInt(std::string_view section, std::string_view key,
                             int32_t fallback) const {
  const auto v = Get(section, key);
  if (!v || v->empty()) return fallback;
  int32_t n = 0;
  const char* first = v->data();
  const char* last = first + v->size();
  // from_chars takes no plus sign, so one is skipped when a digit follows: "+5" gives 5, "+-5" the
  // fallback.
  if (*first == '+' && v->size() > 1 && (*v)[1] >= '0' && (*v)[1] <= '9') ++first;
  const auto [end, ec] = std::from_chars(first, last, n);
  // Both checks are needed: 2147483648 fails by range, while "12x" parses as 12 but stops before
  // the end.
  if (ec != std::errc() || end != last) return fallback;
  return n;
}

std::string HostSettings::DefaultPath() {
  const char* p = std::getenv(kHostSettingsVariable);
  return (p != nullptr && *p != '\0') ? std::string(p) : std::string(kDefaultHostSettingsPath);
}

std::shared_ptr<const HostSettings> CurrentHostSettings() {
  Current& c = TheCurrent();
  std::lock_guard<std::mutex> g(c.lock);
  // The file is read with the lock held, so threads that arrive together wait and share one read.
  if (!c.settings) {
    c.settings = std::make_shared<const HostSettings>(
        HostSettings::FromFile(HostSettings::DefaultPath(), &c.problem));
  }
  return c.settings;
}

// Loads nothing itself: before the first use of the settings the text is empty.
std::string HostSettingsProblem() {
  Current& c = TheCurrent();
  std::lock_guard<std::mutex> g(c.lock);
  return c.problem;
}

void ReloadHostSettings() {
  std::string problem;
  // Read before taking the lock, so other threads go on with the old settings meanwhile.
  auto fresh = std::make_shared<const HostSettings>(
      HostSettings::FromFile(HostSettings::DefaultPath(), &problem));
  Current& c = TheCurrent();
  std::lock_guard<std::mutex> g(c.lock);
  c.settings = std::move(fresh);
  c.problem = std::move(problem);
}

void ReplaceHostSettings(HostSettings settings) {
  auto fresh = std::make_shared<const HostSettings>(std::move(settings));
  Current& c = TheCurrent();
  std::lock_guard<std::mutex> g(c.lock);
  c.settings = std::move(fresh);
  c.problem.clear();
}

}  // namespace Platform
