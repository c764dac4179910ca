// The engine factory: the device translator for a root transaction of node messages, the frame
// engine for a serial sub-transaction.
#pragma once

#include <cstdint>
#include <functional>

#include "tools/zrstring.h"
#include "xl/engine.h"
#include "xl/transaction.h"

namespace XL {

// A root transaction whose translator name is "KT2610_LE" or "MODTCP" gets the device
// translator of its device id; any other name fails with "Translator '<name>' not supported by
// <module>", and an id that the translator table does not hold with "Translator id <id> is not in
// the translator table". A serial transaction gets a LegacyDLIComm; anything else is "Unsupported
// transaction".
IRefPtr<Engine> CreateEngine(Transaction& transaction);

// Where the device translator comes from (internal: the module exports only its entry points).
// The maker gets the device id and the accepted translator name.
using DeviceTranslatorMaker = std::function<IRefPtr<Engine>(int32_t deviceId, const ZRString&)>;
// The built-in maker: the meter family's translator. The device translation layer above this
// one defines it, so that the framework names no class of that layer.
IRefPtr<Engine> MakeMeterTranslator(int32_t deviceId, const ZRString& name);
// Installs a maker (null: the built-in one) and answers the one installed before.
DeviceTranslatorMaker SetDeviceTranslatorMaker(DeviceTranslatorMaker maker);

}  // namespace XL
