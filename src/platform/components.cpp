/*
 * Keeps two process-wide tables behind one mutex: component factories by lower-cased ProgID, and
 * live objects by cookie. Creation copies the chosen factory under the lock and calls it after
 * release, since the mutex is not recursive and a factory may come back for other components. The
 * apartment functions touch neither table; they keep a per-thread depth and two process-wide
 * counters.
 */
#include "platform/components.h"

#include <atomic>
#include <map>
#include <mutex>

namespace Platform {
namespace {

struct Entry {
  ComponentFactory builtin;
  ComponentFactory override;
};

struct Registry {
  std::mutex lock;
  std::map<std::string, Entry> entries;  // by lower-cased ProgID
  std::map<uint32_t, ComponentPtr> table;
  uint32_t lastCookie = 0;
};

Registry& TheRegistry() {
  // Allocated on first use and never freed, so calls made while other statics are being destroyed
  // still find it.
  static Registry* r = new Registry();
  return *r;
}

std::string Key(std::string_view progId) {
  std::string k(progId);
  for (char& c : k) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return k;
}

std::atomic<uint64_t> gEntered{0};
std::atomic<uint64_t> gLeft{0};
thread_local int32_t tApartmentDepth = 0;

}  // namespace

// Replaced factories are destroyed after the lock is released: what they hold may itself use
// the registry when it goes.
void RegisterBuiltinComponent(std::string_view progId, ComponentFactory factory) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  std::swap(r.entries[Key(progId)].builtin, factory);
}

void RegisterComponent(std::string_view progId, ComponentFactory factory) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  std::swap(r.entries[Key(progId)].override, factory);
}

void UnregisterComponent(std::string_view progId) {
  // Declared before the guard, so the removed factory is destroyed only after the lock is
  // released.
  ComponentFactory old;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  const auto it = r.entries.find(Key(progId));
  if (it == r.entries.end()) return;
  std::swap(it->second.override, old);
  // With a built-in default the entry stays and that default answers again.
  if (!it->second.builtin) r.entries.erase(it);
}

bool IsComponentRegistered(std::string_view progId) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  const auto it = r.entries.find(Key(progId));
  // Registering an empty factory also creates an entry, so finding one is not enough.
  return it != r.entries.end() && (it->second.override || it->second.builtin);
}

ComponentPtr CreateComponent(std::string_view progId) {
  // A copy, so that unregistering on another thread cannot destroy the factory while it runs.
  ComponentFactory factory;
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    const auto it = r.entries.find(Key(progId));
    if (it != r.entries.end())
      factory = it->second.override ? it->second.override : it->second.builtin;
  }
  if (!factory) throw ComError(kHrInvalidClassString);
  ComponentPtr object = factory();
  if (!object) throw ComError(kHrPointer);
  return object;
}

ScopedComponentOverride::ScopedComponentOverride(std::string_view progId, ComponentFactory factory)
    : mProgId(progId) {
  RegisterComponent(mProgId, std::move(factory));
}

// Drops whatever override the ProgID has now; one that this guard replaced does not come back.
ScopedComponentOverride::~ScopedComponentOverride() {
  UnregisterComponent(mProgId);
}

int32_t EnterApartment(Apartment) {
  gEntered.fetch_add(1, std::memory_order_relaxed);
  // Three nested entries return 0, 1, 1; after three leaves the next entry returns 0 again.
  return tApartmentDepth++ == 0 ? 0 : 1;
}

void LeaveApartment() {
  gLeft.fetch_add(1, std::memory_order_relaxed);
  // An unmatched leave is counted in gLeft, but the depth stays at 0.
  if (tApartmentDepth > 0) --tApartmentDepth;
}

bool InApartment() {
  return tApartmentDepth > 0;
}

ApartmentCounts ApartmentCallCounts() {
  return {gEntered.load(std::memory_order_relaxed), gLeft.load(std::memory_order_relaxed)};
}

uint32_t RegisterInterfaceInGlobal(ComponentPtr object) {
  if (!object) throw ComError(kHrInvalidArg);
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  // After 0xFFFFFFFF the counter wraps to 0, which is skipped, as are cookies still in the table.
  do {
    ++r.lastCookie;
  } while (r.lastCookie == 0 || r.table.count(r.lastCookie) != 0);
  r.table.emplace(r.lastCookie, std::move(object));
  return r.lastCookie;
}

ComponentPtr GetInterfaceFromGlobal(uint32_t cookie) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  const auto it = r.table.find(cookie);
  return it == r.table.end() ? nullptr : it->second;
}

bool RevokeInterfaceFromGlobal(uint32_t cookie) {
  ComponentPtr released;  // dropped outside the lock: its destructor may use the registry
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  const auto it = r.table.find(cookie);
  if (it == r.table.end()) return false;
  released = std::move(it->second);
  r.table.erase(it);
  return true;
}

}  // namespace Platform
