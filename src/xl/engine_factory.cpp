#include "xl/engine_factory.h"

#include "tools/format.h"
#include "tools/read_mostly.h"
#include "tools/zrxmsg.h"
#include "xl/dli.h"
#include "xl/dll_main.h"
#include "xl/translator_table.h"

namespace XL {

namespace {

// Read by every request without a lock; replaced only when the module is set up.
ReadMostly<DeviceTranslatorMaker>& Maker() {
  static auto* maker = new ReadMostly<DeviceTranslatorMaker>(DeviceTranslatorMaker());
  return *maker;
}

}  // namespace

DeviceTranslatorMaker SetDeviceTranslatorMaker(DeviceTranslatorMaker maker) {
  return *Maker().Publish(std::move(maker));
}

IRefPtr<Engine> CreateEngine(Transaction& transaction) {
  if (dynamic_cast<XLVYR::ZEMTTransaction*>(&transaction)) {
    const ZRString name = transaction.GetTranslatorName();
    if (name.IsEmpty()) {
      // An id that the table does not hold has no name to tell: the id says what to add.
      const uint16_t id = transaction.GetTranslatorID();
      TranslatorRecord record;
      if (!LookupTranslator(id, record)) {
        throw ZRXmsg(ZRString("Translator id ") + ULongToString(id) +
                     " is not in the translator table");
      }
    }
    if (const MeterFamily* family = FindMeterFamily(name)) {
      const DeviceTranslatorMaker& installed = *Maker().Get();
      return (installed ? installed : family->maker)(transaction.GetDeviceID(), name);
    }
    throw ZRXmsg(ZRString("Translator '") + name + "' not supported by " + GetOwnDllName());
  }
  if (dynamic_cast<SerialTransaction*>(&transaction)) return IRefPtr<Engine>(new LegacyDLIComm);
  throw ZRXmsg("Unsupported transaction");
}

}  // namespace XL
