/*
 * Fills a factory with makers for the emulated module classes, keyed by the kClassId that the
 * class itself declares, so a new class becomes creatable through the default factory once it has
 * a line here.
 */
#include "xlvyr/emulation/averaging_module.h"
#include "xlvyr/emulation/data_recorder_module.h"
#include "xlvyr/emulation/diagnostics_module.h"
#include "xlvyr/emulation/external_modules.h"
#include "xlvyr/emulation/feedback_module.h"
#include "xlvyr/emulation/minmax_module.h"
#include "xlvyr/emulation/module_factory.h"
#include "xlvyr/emulation/periodic_timer_module.h"

namespace XLVYR {

// A class id without a maker makes no module, and the device set-up then reports the map's
// module as not creatable.
void AddStandardModuleClasses(ModuleFactory& factory) {
  // The makers capture nothing and return a fresh object that nobody owns yet. The order of these
  // lines does not matter while the ids differ; a repeated id would silently replace the earlier
  // maker.
  factory.Register(QEPP_MinModule::kClassId, [] { return new QEPP_MinModule(); });
  factory.Register(QEPP_MaxModule::kClassId, [] { return new QEPP_MaxModule(); });
  factory.Register(QEPP_PerModule::kClassId, [] { return new QEPP_PerModule(); });
  factory.Register(QEPP_DiaModule::kClassId, [] { return new QEPP_DiaModule(); });
  factory.Register(QEPP_DreModule::kClassId, [] { return new QEPP_DreModule(); });
  factory.Register(QEPP_EPuModule::kClassId, [] { return new QEPP_EPuModule(); });
  factory.Register(QEPP_EBvModule::kClassId, [] { return new QEPP_EBvModule(); });
  factory.Register(QEPP_ENvModule::kClassId, [] { return new QEPP_ENvModule(); });
  factory.Register(QEPP_FbkModule::kClassId, [] { return new QEPP_FbkModule(); });
  factory.Register(QEPP_AvgModule::kClassId, [] { return new QEPP_AvgModule(); });
}

}  // namespace XLVYR
