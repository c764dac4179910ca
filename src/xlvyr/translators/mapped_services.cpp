// Where the mapped translator reaches the neighbouring subsystems: the emulated modules and
// calculation engines, the log buffer and the network configuration.
#include "nom/nom.h"
#include "vyr/typescpp/duqtypes.h"
#include "xlvyr/emulation/calculation_engine.h"
#include "xlvyr/emulation/device_modules.h"
#include "xlvyr/emulation/module_base.h"
#include "xlvyr/logs/log_buffer.h"
#include "xlvyr/translators/mapped_translator.h"

namespace XLVYR {

// Creates the device's modules and registers them, with the same map, cache and tree, at the
// calculation engine. False without a map or without modules; nothing is registered then.
bool MappedTranslator::BuildModules(const IRefPtr<Cache>& cache, const IRefPtr<TranslationMap>& map,
                                    const IRefPtr<TranslationTree>& tree) {
  if (!map) return false;
  IRefPtr<QEPP_ModuleList> list = CreateDeviceModules(map->CalcInfoHandles, cache, tree);
  if (!list) return false;
  return CalculationEngine::RegisterDevice(GetDeviceId(), map, cache, tree, list);
}

// Lets InvokeFromCache call a module without needing the module's full type there.
DUQType* InvokeModuleMethod(QEPP_ModuleBase& module, uint32_t handle, uint32_t methodId,
                            DUQType* argument) {
  return module.InvokeMethod(handle, methodId, argument);
}

bool MappedTranslator::IsLogRegister(uint32_t handle) {
  return LogBuffer::IsLogRegister(CurrentTree(), handle);
}

// The log is looked up by translator name, device and handle. The name comes from
// GetTranslatorName, so a translator that reports another name reads other logs.
DUQType* MappedTranslator::GetLogs(uint32_t handle, DUQType* argument) {
  ZRString name;
  GetTranslatorName(name);
  return LogBuffer::Instance().GetLogs(name, static_cast<int32_t>(GetDeviceId()), handle,
                                       CurrentTree(), argument);
}

// Uses the same name, device and handle as GetLogs; the two must stay alike for a position to
// belong to the log being read.
DUQType* MappedTranslator::GetLogPosition(uint32_t handle, DUQType* argument) {
  ZRString name;
  GetTranslatorName(name);
  return LogBuffer::Instance().GetLogPosition(name, static_cast<int32_t>(GetDeviceId()), handle,
                                              CurrentTree(), argument);
}

// On false the name is left unset, and SubstituteDeviceName puts in its fixed text.
bool MappedTranslator::LookUpDeviceName(ZRString& out) {
  NetworkObjectModel& model = NetworkObjectModel::Instance();
  model.Refresh(false);
  NOMDevice device;
  if (!model.GetDevice(static_cast<int32_t>(GetDeviceId()), device)) return false;
  out = device.Name;
  return true;
}

}  // namespace XLVYR
