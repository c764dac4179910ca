/*
 * Holds a map from class id to maker function and answers null, not an exception, for an id that
 * is absent or was registered with an empty maker.
 */
#include "xlvyr/emulation/module_factory.h"

#include <utility>

#include "xlvyr/emulation/module_base.h"

namespace XLVYR {

ModuleFactory::ModuleFactory(EventLogSink* events)
    : mEvents(events != nullptr ? events : &LogBufferEventSink()) {}

void ModuleFactory::Register(uint32_t classId, Maker maker) {
  mMakers[classId] = std::move(maker);
}

QEPP_ModuleBase* ModuleFactory::Make(uint32_t classId) const {
  const auto it = mMakers.find(classId);
  return it == mMakers.end() || !it->second ? nullptr : it->second();
}

ModuleFactory& ModuleFactory::Default() {
  // The initialiser runs once even when several threads arrive first, so no caller sees a
  // half-filled factory.
  static ModuleFactory* factory = [] {
    auto* made = new ModuleFactory();
    AddStandardModuleClasses(*made);
    return made;
  }();
  return *factory;
}

}  // namespace XLVYR
