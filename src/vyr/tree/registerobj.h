// A register: a leaf of the object tree that holds a value. The value is kept as text in the
// typed-value text form and parsed on demand into the caller's arena, so the tree itself holds
// no typed values and readers on many threads share nothing but the text. A text that holds one
// scalar (most registers' values) is parsed once, when it is stored, into its kind and payload:
// a read then builds the same value without parsing again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "tools/memblob.h"
#include "tools/zrstring.h"
#include "tools/zrxmsg.h"
#include "vyr/tree/qeptype.h"
#include "vyr/tree/vyrobj.h"

class DUQType;

class RegisterObj : public VYRObj {
 public:
  class BlobCannotBeNull : public ZRXmsg {
   public:
    BlobCannotBeNull() : ZRXmsg("Blob Cannot Be Null") {}
  };
  class NotDUQTypeConvertible : public ZRXmsg {
   public:
    NotDUQTypeConvertible() : ZRXmsg("Cannot convert to a DUQType") {}
  };

  // valueText null: the register holds no value. The text is stored as given (the readers'
  // texts come from files and are parsed only when read).
  RegisterObj(VYRObjArgs base, const ZRString* valueText, uint32_t time = 0,
              std::unique_ptr<QEPType> qep = nullptr);
  // The short form of the request path: no descriptors, no security levels.
  RegisterObj(uint32_t handle, uint32_t classId, uint32_t parent, const ZRString& name,
              const ZRString* valueText, const ZRString* label = nullptr,
              const ZRString* comment = nullptr);

  uint32_t Time() const { return mTime; }
  // Null when the register holds no value.
  const ZRString* ValueText() const { return mValueText ? &*mValueText : nullptr; }
  bool HasValueText() const { return mValueText.has_value(); }
  // Null unless the register came from .dat text with a value block.
  const QEPType* QEPValue() const { return mQEP.get(); }

  // The value parsed into blob; without a value text an ExceptionType of code 5 with a VoidType
  // value and an empty message. Null when the stored text does not parse (texts read from
  // files are stored unchecked). A null blob raises BlobCannotBeNull.
  DUQType* GetValue(MemoryBlob* blob) const;
  // As GetValue, but null without a value text.
  DUQType* GetValueIfSet(MemoryBlob* blob) const;
  // Null removes the value. A text that does not parse raises NotDUQTypeConvertible and keeps
  // the stored text.
  void SetValueText(const ZRString* text);
  // Null removes the value; otherwise the value's text form replaces the value text.
  void SetValue(const DUQType* value);

  // True for the registers of the security modules (classes 585 Security User and 586 Security
  // Options), whose values are never written to files. When the owning tree holds the parent
  // module, the parent's class decides; otherwise the name (IsSecurityModuleName).
  bool IsSecurityModuleRegister() const;
  // The name test: begins with "SEC" or "SOP" (case-sensitive).
  static bool IsSecurityModuleName(const ZRString& name);

  // The number at the first digit, '-' or '.' of the value text, running over digits, '+',
  // '-', '.' and 'e'; out is left as it is when there is none. Without a value text raises the
  // "Null pointer" error.
  void NumericValueText(ZRString& out) const;
  // What lies between the first and the last double quote of the value text, without control
  // characters other than tab, line feed and carriage return and without bytes 0x7F to 0xFF;
  // empty with fewer than two quotes. Without a value text raises the "Null pointer" error.
  void StringValueText(ZRString& out) const;

  std::unique_ptr<VYRObj> Clone() const override;
  const char* ClassName() const override { return "RegisterObj"; }
  void Accept(VYRObjVisitor& visitor) const override;

 protected:
  // A copy of the QEP value for the clones (null when none).
  std::unique_ptr<QEPType> CloneQEP() const;

 private:
  // The value text's scalar, when it parses into one (in its own arena, for its kind and
  // payload); cleared with the text.
  void ParseScalar();
  void KeepScalar(const DUQType* parsed);
  DUQType* MakeValue(MemoryBlob* blob) const;

  uint32_t mTime;
  std::optional<ZRString> mValueText;
  std::unique_ptr<QEPType> mQEP;
  bool mHasScalar = false;
  uint8_t mScalarKind = 0;   // a DUQKind
  uint64_t mScalarBits = 0;  // the payload's bytes
};

// Tests of the class names that the class-name table gives for register class ids (exact).
bool IsNumericRegisterClass(const ZRString& name);  // Numeric, NumericBounded, NumericVariable,
                                                    // Pulse
bool IsBooleanRegisterClass(const ZRString& name);  // Boolean_Register
bool IsStringRegisterClass(const ZRString& name);   // String_Register, Enumerated_Register
