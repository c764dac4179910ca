// The host's components, created by ProgID through one process-wide registry (in place of COM
// class look-up and creation), the apartment hooks and the process's interface table.
//
// A component is any object derived from Platform::Component; the code that uses one defines
// its interface as an abstract class derived from Component and asks for it with
// CreateComponentAs<Interface>. Each ProgID has at most one built-in default (registered by the
// code that owns the component, usually configured from the host settings file) and at most one
// override (a test fake). The override wins while it is registered.
//
// Failures are Platform::ComError without error information, as COM reports them (ComErrorText
// then gives the system's text):
//   unknown ProgID                      kHrInvalidClassString 0x800401F3 "Invalid class string"
//   factory gives no object             kHrPointer            0x80004003 "Invalid pointer"
//   object lacks the asked interface    kHrNoInterface        0x80004002
//   a factory's own ComError            passes unchanged
// ProgIDs are matched without regard to case. Factories run outside the registry's lock, so a
// factory may create other components.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/com_error.h"

namespace Platform {

class Component {
 public:
  virtual ~Component() = default;
};

using ComponentPtr = std::shared_ptr<Component>;
using ComponentFactory = std::function<ComponentPtr()>;

// The built-in default of a ProgID; a second registration replaces the first.
void RegisterBuiltinComponent(std::string_view progId, ComponentFactory factory);
// An override (test fake) that wins over the built-in default until it is unregistered.
void RegisterComponent(std::string_view progId, ComponentFactory factory);
void UnregisterComponent(std::string_view progId);

// True when a default or an override is registered (the class look-up step of creation).
bool IsComponentRegistered(std::string_view progId);

// Creates a new object of the ProgID's class; see the failures above.
ComponentPtr CreateComponent(std::string_view progId);

template <class Interface>
std::shared_ptr<Interface> CreateComponentAs(std::string_view progId) {
  auto object = std::dynamic_pointer_cast<Interface>(CreateComponent(progId));
  if (!object) throw ComError(kHrNoInterface);
  return object;
}

// Registers an override for the lifetime of the guard; tests install their fakes with it.
class ScopedComponentOverride {
 public:
  ScopedComponentOverride(std::string_view progId, ComponentFactory factory);
  ~ScopedComponentOverride();
  ScopedComponentOverride(const ScopedComponentOverride&) = delete;
  ScopedComponentOverride& operator=(const ScopedComponentOverride&) = delete;

 private:
  std::string mProgId;
};

// Apartments: cheap per-thread hooks in place of CoInitializeEx / CoUninitialize. Entering
// returns 0 (S_OK) on a thread's first entry and 1 (S_FALSE) when it is already inside; every
// entry is matched by one LeaveApartment.
enum class Apartment { SingleThreaded, MultiThreaded };
int32_t EnterApartment(Apartment kind);
void LeaveApartment();
bool InApartment();  // the calling thread
struct ApartmentCounts {
  uint64_t entered = 0;
  uint64_t left = 0;
};
ApartmentCounts ApartmentCallCounts();  // process-wide totals, for tests

// The interface table: within one process an object is the same in every apartment, so the
// table only keeps objects alive under a cookie. A cookie is never 0.
uint32_t RegisterInterfaceInGlobal(ComponentPtr object);  // null object: ComError kHrInvalidArg
ComponentPtr GetInterfaceFromGlobal(uint32_t cookie);     // unknown cookie: null
bool RevokeInterfaceFromGlobal(uint32_t cookie);          // unknown cookie: false

}  // namespace Platform
