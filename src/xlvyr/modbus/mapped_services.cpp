// Where the mapped translator reaches the neighbouring subsystems: the emulated modules and
// calculation engines, the log buffer and the network configuration.
#include "nom/nom.h"
#include "vyr/tree/vyrobj.h"
#include "vyr/typescpp/duqtypes.h"
#include "xlvyr/modbus/mapped_translator.h"

namespace XLVYR {

// Succeeds just for a map without calculation handles; a null map gives false.
bool MappedTranslator::BuildModules(const IRefPtr<Cache>&, const IRefPtr<TranslationMap>& map,
                                    const IRefPtr<TranslationTree>&) {
  return map && map->CalcInfoHandles.empty();
}

DUQType* InvokeModuleMethod(QEPP_ModuleBase&, uint32_t, uint32_t, DUQType*) {
  return nullptr;
}

// A handle that finds no object counts as no log register.
bool MappedTranslator::IsLogRegister(uint32_t handle) {
  const VYRObj* object = FindTreeObject(handle);
  return object && (object->ClassId() == 30 || object->ClassId() == 31);
}

// The result is built in the argument's blob, so argument must not be null. The answer is an
// exception object, not a thrown exception.
DUQType* MappedTranslator::GetLogs(uint32_t, DUQType* argument) {
  MemoryBlob* blob = argument->blob();
  return new (blob) ExceptionType(blob, 5, *new (blob) VoidType(blob), "Not Available");
}

// Answers position 0 whatever the handle, also built in the argument's blob.
DUQType* MappedTranslator::GetLogPosition(uint32_t, DUQType* argument) {
  MemoryBlob* blob = argument->blob();
  return new (blob) UnsignedType(blob, 0);
}

bool MappedTranslator::LookUpDeviceName(ZRString& out) {
  NetworkObjectModel& model = NetworkObjectModel::Instance();
  // The model is refreshed before the lookup; when the device is not found, out keeps its old
  // content.
  model.Refresh(false);
  NOMDevice device;
  if (!model.GetDevice(static_cast<int32_t>(GetDeviceId()), device)) return false;
  out = device.Name;
  return true;
}

}  // namespace XLVYR
