// The engine factory: the device translator for a root transaction of node messages, the frame
// engine for a serial sub-transaction.
#pragma once

#include "xl/engine.h"
#include "xl/meter_families.h"
#include "xl/transaction.h"

namespace XL {

// A root transaction whose translator name a meter family answers to gets that family's device
// translator of its device id; any other name fails with "Translator '<name>' not supported by
// <module>", and an id that the translator table does not hold with "Translator id <id> is not in
// the translator table". A serial transaction gets a LegacyDLIComm; anything else is "Unsupported
// transaction".
IRefPtr<Engine> CreateEngine(Transaction& transaction);

// Installs a maker that builds the translator of every family's names in place of the family's
// own (null: each family's own again) and answers the one installed before.
DeviceTranslatorMaker SetDeviceTranslatorMaker(DeviceTranslatorMaker maker);

}  // namespace XL
