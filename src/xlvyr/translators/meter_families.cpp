// The table of the meter families this module serves: one line a family.
#include "xl/meter_families.h"

#include "xlvyr/translators/kt2610_translator.h"

std::vector<XL::MeterFamily> XL::ShippedMeterFamilies() {
  using XLVYR::KT2610Translator;
  using XLVYR::ModbusTranslator;
  return {
      {{KT2610Translator::TranslatorName().Str(), ModbusTranslator::TcpTranslatorName().Str()},
       &KT2610Translator::Make},
  };
}
