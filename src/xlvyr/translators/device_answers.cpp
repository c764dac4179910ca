// The answer side of the Modbus translator: the meter's answers of this request, kept by
// request descriptor, become the values of the statements that asked for them.
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "tools/zrxmsg.h"
#include "vyr/tree/classtables.h"
#include "vyr/tree/vyrobj.h"
#include "vyr/typescpp/duqtypes.h"
#include "xl/program_translator.h"
#include "xlvyr/modbus/modbus_formatter.h"
#include "xlvyr/translators/modbus_translator.h"
#include "xlvyr/translators/scaling.h"

namespace XLVYR {

namespace {

// AnswerRead tests a tree object's class against these with IsA, in the order boolean, numeric,
// string.
constexpr uint32_t kBooleanRegister = 21;
constexpr uint32_t kNumericRegister = 23;
constexpr uint32_t kStringRegister = 47;

// Throws a bare Except_type value, so a handler for ZRXmsg does not catch it. Being noreturn, it
// lets callers go on using what they have just checked.
[[noreturn]] void WrongArgument() {
  throw static_cast<Except_type>(3);
}

// A write that was sent and whose answer never came back.
DUQType* NoWriteAnswer(DUQType* argument) {
  // The exception and the void value inside it are both allocated in the argument's blob, like the
  // other answers built here.
  MemoryBlob* blob = argument->blob();
  return new (blob) ExceptionType(blob, 4, *new (blob) VoidType(blob),
                                  "No answer to the write received from device.");
}

// Drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2, where floor would give -3.
int64_t Truncated(double v) {
  return static_cast<int64_t>(std::trunc(v));
}

// The value goes through C varargs, so its type must match the format exactly; callers widen
// 16-bit values to int or unsigned for that. Text beyond 63 characters would be cut by snprintf.
ZRString Printed(const char* format, auto value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return ZRString(text);
}

bool IsMasked(int32_t format) {
  return format == MBF_MaskedBool || format == MBF_InvertedMaskedBool;
}

}  // namespace

// A null from an Answer... method means it has nothing to say, not that the call failed: the call
// then goes on to MappedTranslator, as it does for an unknown handle or another method id. A
// failure must therefore come back as an exception value or be thrown.
DUQType* ModbusTranslator::InvokeOnDevice(uint32_t handle, uint32_t methodId, DUQType* argument) {
  DUQType* answer = nullptr;
  if (const TranslationInfo* entry = FindEntry(handle)) {
    switch (methodId) {
      case 21:
        answer = AnswerRead(*entry, handle, argument);
        break;
      case 22:
        answer = AnswerWrite(*entry, handle, argument);
        break;
      case 20:
        answer = AnswerReadTime(*entry, argument);
        break;
      case 3:
        answer = AnswerLabel(*entry, handle, argument);
        break;
      default:
        break;
    }
  }
  return answer ? answer : MappedTranslator::InvokeOnDevice(handle, methodId, argument);
}

// Speaks up just for a read that was sent and has no entry in mResponses under its key. An answer
// that carries an error counts as an entry, so AnswerRead reports that one with its own code.
DUQType* ModbusTranslator::InvokeUnansweredRead(uint32_t handle, uint32_t methodId,
                                                DUQType* argument) {
  if (methodId != 21 || !argument || !argument->isKind(DUQKind::VoidType)) return nullptr;
  const TranslationInfo* entry = FindEntry(handle);
  if (!entry || IsLogRegister(handle)) return nullptr;
  if (!mSentReads.count(handle) || mResponses.count(ReadKey(*entry))) return nullptr;
  MemoryBlob* blob = argument->blob();
  return new (blob) ExceptionType(blob, 5, *new (blob) VoidType(blob), Cache::kNoValueText);
}

// Sources are tried in order: configured value, enumeration, then the register class. The first
// two return before the class is looked at, so they can serve classes that the final throw would
// reject.
DUQType* ModbusTranslator::AnswerRead(const TranslationInfo& entry, uint32_t handle,
                                      DUQType* argument) {
  if (!argument->isKind(DUQKind::VoidType)) WrongArgument();
  const ModbusResponse* answer = FindAnswer(ReadKey(entry));
  if (!answer) return nullptr;
  // Tested before any conversion, because the value of an answer with an error must not be taken
  // for a measurement.
  if (answer->Error() != 0) {
    return MakeModbusException(argument, static_cast<uint16_t>(answer->Error()));
  }
  MemoryBlob* blob = argument->blob();
  const VYRObj* object = FindTreeObject(handle);
  // A handle without a tree object is judged as class 1, and the MakeValue calls below then
  // receive a null object.
  const uint32_t classId = object ? object->ClassId() : 1;
  const bool stringRegister = IsA(classId, kStringRegister);
  if (answer->Kind() == 1 && !stringRegister) {
    throw MappedVYRException(3, "Mapping incompatible with the string register type");
  }
  // The value of another register picks the result here. When there is no table, or the table
  // gives null for that number, the code falls through and converts this register's own answer.
  if (entry.ConfigValueHandle != 0) {
    const int64_t n = Truncated(ReadReferenceValue(entry.ConfigValueHandle));
    if (entry.ConfigValues) {
      if (DUQType* v =
              entry.ConfigValues->MakeValue(static_cast<uint32_t>(n), blob, object, ZRString())) {
        return v;
      }
    }
  }
  // The number is scaled first and truncated afterwards, so a raw 29 with a factor of 0.1 looks up
  // entry 2. A null from MakeValue is returned as it is and sends the call on to MappedTranslator.
  if (entry.Enumeration) {
    const int64_t n = Truncated(ScaleForRead(entry, answer->GetValue()));
    return entry.Enumeration->MakeValue(static_cast<uint32_t>(n), blob, object,
                                        entry.DefaultEnumValue);
  }
  if (IsA(classId, kBooleanRegister)) {
    const int64_t v = Truncated(ScaleForRead(entry, answer->GetValue()));
    bool on = v != 0;
    // With a match pattern, being nonzero is not enough: for mask 0x0C and pattern 0x04, a value
    // of 4 is on but 8 is off. Pattern bits outside the mask are dropped, and a pattern of 0 makes
    // the value 0 mean on. Pattern -1 keeps the plain nonzero test.
    if (IsMasked(entry.Format) && entry.MatchPattern != -1) {
      on = v == static_cast<int64_t>(entry.Mask & static_cast<uint32_t>(entry.MatchPattern));
    }
    // Inverts the outcome of the match, not the bits, so it has to follow the comparison; in the
    // example above 4 becomes off and 8 becomes on.
    if (entry.Format == MBF_InvertedMaskedBool) on = !on;
    return new (blob) BooleanType(blob, on ? 1 : 0);
  }
  if (IsA(classId, kNumericRegister)) {
    return new (blob) Float64Type(blob, ScaleForRead(entry, answer->GetValue()));
  }
  if (stringRegister) {
    ZRString text;
    // Text formats skip scaling even when the entry has scaling constants.
    if (entry.Format == MBF_ASCII || entry.Format == MBF_ASCII_Reverse) {
      text = answer->GetText();
    } else if (HasScalingConstants(entry)) {
      // Scaling can leave a fraction, so the integer formats below are used just for unscaled
      // values.
      text = FormatGeneralNumber(ScaleForRead(entry, answer->GetValue()));
    } else {
      const double value = answer->GetValue();
      const int64_t v = Truncated(value);
      // The cast decides width and sign before printing: 65535 prints as "65535" through uint16_t
      // but as "-1" through int16_t.
      switch (entry.Format) {
        case MBF_U16_21:
          text = Printed("%u", unsigned{static_cast<uint16_t>(v)});
          break;
        case MBF_S16_21:
        case MBF_S16_1_15:
          text = Printed("%d", int{static_cast<int16_t>(v)});
          break;
        case MBF_U32_4321:
        case MBF_U32_2143:
        case MBF_U32_M10k_4321:
        case MBF_U32_M10k_2143:
          text = Printed("%" PRIu32, static_cast<uint32_t>(v));
          break;
        case MBF_S32_4321:
        case MBF_S32_2143:
        case MBF_S32_M10k_4321:
        case MBF_S32_M10k_2143:
          text = Printed("%" PRId32, static_cast<int32_t>(v));
          break;
        case MBF_BCD:
        case MBF_PackedBCD:
          // "%.0f" prints the digits without a fraction or an exponent, which a long BCD number
          // could otherwise get.
          text = Printed("%.0f", static_cast<double>(v));
          break;
        case MBF_MaskedBool:
        case MBF_InvertedMaskedBool:
          text = Printed("%u", unsigned{ConvertMaskedBoolStringValue(value, entry)});
          break;
        default:
          text = FormatGeneralNumber(value);
          break;
      }
    }
    return DUQMakeChar08Array(blob, text.View(), true);
  }
  throw MappedVYRException(3, "Mapping incompatible with register type");
}

// Checks run from the statement to the device: a bad argument, then a failed step, then the
// write's own answer. Without a key in mWriteKeys the result is null and MappedTranslator decides;
// a key without an answer means the write went unanswered.
DUQType* ModbusTranslator::AnswerWrite(const TranslationInfo& entry, uint32_t handle,
                                       DUQType* argument) {
  if (entry.RequestType == "CW") {
    // Array commands are judged by ResetCommandResult and not by the reply to their write, since a
    // meter can acknowledge the write and still not carry out the command.
    if (entry.Format == MBF_U16_21_ARRAY || entry.Format == MBF_U16_12_ARRAY) {
      return ResetCommandResult(entry, argument);
    }
    // A command without a value to write was not sent.
    double value = 0.0;
    if (!GetWriteNumber(argument, entry, value, FindTreeObject(handle))) WrongArgument();
    const auto failed = mFailedSteps.find(handle);
    if (failed != mFailedSteps.end()) return MakeModbusException(argument, failed->second);
    const auto key = mWriteKeys.find(handle);
    if (key == mWriteKeys.end()) return nullptr;
    const ModbusResponse* answer = FindAnswer(key->second);
    return answer ? AnswerOf(*answer, argument) : NoWriteAnswer(argument);
  }
  const VYRObj* object = FindTreeObject(handle);
  // Unlike the command branch, which passes a null object on to GetWriteNumber, other writes need
  // their tree object.
  if (!object) WrongArgument();
  // A statement that could not be written answers why, whatever was sent.
  if (entry.Format == MBF_ASCII || entry.Format == MBF_ASCII_Reverse) {
    // The text is prepared again just to learn whether the argument could be written; the result
    // is discarded.
    ZRString text;
    if (!PrepareStringWrite(argument, object, entry, text)) WrongArgument();
  } else if (entry.Format != MBF_U16_21_ARRAY && entry.Format != MBF_U16_12_ARRAY) {
    double value = 0.0;
    if (!GetWriteNumber(argument, entry, value, object)) WrongArgument();
  }
  const auto failed = mFailedSteps.find(handle);
  if (failed != mFailedSteps.end()) return MakeModbusException(argument, failed->second);
  const auto key = mWriteKeys.find(handle);
  if (key == mWriteKeys.end()) return nullptr;
  const ModbusResponse* answer = FindAnswer(key->second);
  return answer ? AnswerOf(*answer, argument) : NoWriteAnswer(argument);
}

DUQType* ModbusTranslator::AnswerOf(const ModbusResponse& response, DUQType* argument) {
  if (response.Error() != 0) {
    return MakeModbusException(argument, static_cast<uint16_t>(response.Error()));
  }
  MemoryBlob* blob = argument->blob();
  return new (blob) BooleanType(blob, response.GetValue() != 0.0 ? 1 : 0);
}

// Without a ReadTimeHandle the time is the constant in the entry; otherwise it is the answer of
// another register, found under that register's own read key.
DUQType* ModbusTranslator::AnswerReadTime(const TranslationInfo& entry, DUQType* argument) {
  if (!argument->isKind(DUQKind::VoidType)) WrongArgument();
  if (!entry.HasReadTime) return nullptr;
  MemoryBlob* blob = argument->blob();
  if (entry.ReadTimeHandle == 0) return new (blob) Float64Type(blob, entry.ReadTime);
  const TranslationInfo* source = FindEntry(entry.ReadTimeHandle);
  if (!source) return nullptr;
  const ModbusResponse* answer = FindAnswer(ReadKey(*source));
  if (!answer) return nullptr;
  if (answer->Error() != 0) {
    return MakeModbusException(argument, static_cast<uint16_t>(answer->Error()));
  }
  // Scaled with the constants of the register that supplied the time, not those of the entry that
  // refers to it.
  return new (blob) Float64Type(blob, ScaleForRead(*source, answer->GetValue()));
}

DUQType* ModbusTranslator::AnswerLabel(const TranslationInfo& entry, uint32_t handle,
                                       DUQType* argument) {
  if (entry.ConfigLabelHandle == 0 || !entry.ConfigLabels) return nullptr;
  // The truncated value of the referenced register selects the label; the argument supplies
  // nothing but the blob.
  const int64_t n = Truncated(ReadReferenceValue(entry.ConfigLabelHandle));
  return entry.ConfigLabels->MakeValue(static_cast<uint32_t>(n), argument->blob(),
                                       FindTreeObject(handle), ZRString());
}

}  // namespace XLVYR
