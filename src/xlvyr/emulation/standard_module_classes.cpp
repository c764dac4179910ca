#include "xlvyr/emulation/module_factory.h"

namespace XLVYR {

// The module classes enter here as they are written; a class id without a maker makes no
// module, and the device set-up then reports the map's module as not creatable.
void AddStandardModuleClasses(ModuleFactory& factory) {
  (void)factory;
}

}  // namespace XLVYR
