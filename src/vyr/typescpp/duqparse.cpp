#include "vyr/typescpp/duqparse.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "vyr/tree/classtables.h"
#include "vyr/typescpp/duqparse_scan.h"
#include "vyr/typescpp/duqtypes.h"

namespace {

// Blocks nest at most this deep; the old parser's 150-entry stack held about as many.
constexpr int kMaxNesting = 64;

// Unwinds the descent after a report has been made.
struct ParseAbort {};

// Collects the elements of an array; short arrays (nearly all of them) stay off the heap.
template <class T>
class Scratch {
 public:
  void Push(T v) {
    if (mSize < kInline) {
      mInline[mSize] = v;
    } else {
      if (mSize == kInline) mSpill.assign(mInline, mInline + kInline);
      mSpill.push_back(v);
    }
    ++mSize;
  }
  uint32_t Size() const { return static_cast<uint32_t>(mSize); }
  const T* Data() const { return mSize <= kInline ? mInline : mSpill.data(); }

 private:
  static constexpr size_t kInline = 32;
  T mInline[kInline];
  std::vector<T> mSpill;
  size_t mSize = 0;
};

// Places the collected elements in a new array of the arena.
template <class A, class T>
A* MakeArray(MemoryBlob* blob, const Scratch<T>& values) {
  auto* a = DUQNew<A>(blob, values.Size());
  std::copy(values.Data(), values.Data() + values.Size(), a->data());
  return a;
}

// A numeric literal: an integer, floating or character literal, true or false.
struct Number {
  DUQTok kind;
  uint32_t u;
  int32_t s;
  double d;
  double AsDouble() const {
    switch (kind) {
      case DUQTok::NegativeLit:
        return s;
      case DUQTok::Float32Lit:
      case DUQTok::Float64Lit:
      case DUQTok::Float80Lit:
        return d;
      default:
        return u;
    }
  }
};

// Truncation toward zero, keeping the low 32 bits; values that have no 64-bit truncation (not a
// number, infinite, beyond the range) give 0, as the numeric conversions of the values do.
uint32_t TruncLow32(double x) {
  if (!(std::fabs(x) < 9223372036854775808.0)) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(x)));
}

bool IsNumberToken(DUQTok t) {
  switch (t) {
    case DUQTok::UnsignedLit:
    case DUQTok::NegativeLit:
    case DUQTok::Float32Lit:
    case DUQTok::Float64Lit:
    case DUQTok::Float80Lit:
    case DUQTok::CharLit:
    case DUQTok::KwTrue:
    case DUQTok::KwFalse:
      return true;
    default:
      return false;
  }
}

// The method names are found whatever the case of their letters.
bool MethodIdFromNameNoCase(const std::string& name, uint32_t& id) {
  const NameIdRow* rows = MethodNameTable();
  for (uint32_t i = 0; i < MethodNameRowCount(); ++i) {
    if (CompareNamesNoCase(rows[i].name, name.c_str()) == 0) {
      id = rows[i].id;
      return true;
    }
  }
  return false;
}

class Parser {
 public:
  Parser(MemoryBlob* blob, const ZRString& text, ZRString* report)
      : mScan(text.Data(), text.Length()), mBlob(blob), mReport(report) {}

  DUQType* Item();
  void Report(const char* message);
  // Where the text that the item did not use starts (a token read ahead but not used included).
  size_t Consumed() const { return mHave ? mTokStart : mScan.Position(); }

 private:
  // Which grammar row a value came from, as far as a statement cares.
  enum class Form { Unsigned, Signed, Other };

  DUQTok Peek() {
    if (!mHave) {
      mTokStart = mScan.Position();
      mScan.Next(mTok);
      mHave = true;
    }
    return mTok.kind;
  }
  void Advance() { mHave = false; }
  [[noreturn]] void Fail(const char* message = "Syntax error") {
    Report(message);
    throw ParseAbort{};
  }
  [[noreturn]] void SyntaxError() {
    Fail(Peek() == DUQTok::Overflow ? "Token buffer overflow" : "Syntax error");
  }
  void Expect(DUQTok kind) {
    if (Peek() != kind) SyntaxError();
    Advance();
  }
  void Open() {
    Expect(DUQTok::LBrace);
    if (++mDepth > kMaxNesting) Fail("Parser stack overflow");
  }
  void Close() {
    Expect(DUQTok::RBrace);
    --mDepth;
  }
  bool AtClose() { return Peek() == DUQTok::RBrace; }
  bool StartsUnsigned() {
    DUQTok t = Peek();
    return t == DUQTok::UnsignedLit || t == DUQTok::KwUnsignedType || t == DUQTok::LParen;
  }

  template <class T, class... Args>
  T* New(Args&&... args) {
    return DUQNew<T>(mBlob, std::forward<Args>(args)...);
  }

  DUQType* Value();
  DUQType* Value(Form& form);
  DUQType* Cast(Form& form);
  Number NumberLit();
  uint32_t UnsignedLit();
  UnsignedType* UnsignedForm();
  UnsignedType* WrappedUnsigned(DUQTok wrapper);
  Char08Array* StringForm();
  Char08Array* MakeString(const std::string& text) { return DUQMakeChar08Array(mBlob, text, true); }
  Uint32Array* UnsignedArrayBody(bool allowEmpty);
  Uint32Array* UnsignedArrayOr(DUQTok alternative);
  Sint32Array* SignedArrayBody();
  Float32Array* Float32ArrayBody();
  NumericType* NumberValue(const Number& n);
  NumericType* NumericForm();
  DUQType* AlarmHandle();
  ExtendedHandleType* ExtendedHandleBody();
  DUQType* ExtendedHandleForm();
  DUQType* Statement(uint32_t handle);

  DUQTextScanner mScan;
  DUQToken mTok;
  bool mHave = false;
  size_t mTokStart = 0;
  MemoryBlob* mBlob;
  ZRString* mReport;
  int mDepth = 0;
};

void Parser::Report(const char* message) {
  if (mReport == nullptr) return;
  mReport->Append(std::to_string(mScan.Line()).c_str());
  mReport->Append(": ");
  mReport->Append(message);
  mReport->Append("\n");
}

DUQType* Parser::Item() {
  Form form = Form::Other;
  DUQType* value = Value(form);
  if (form != Form::Unsigned) return value;
  // A bare unsigned value needs one more token: a method turns it into a statement's handle.
  switch (Peek()) {
    case DUQTok::UnsignedLit:
    case DUQTok::KwUnsignedType:
    case DUQTok::LParen:
    case DUQTok::NegativeLit:
    case DUQTok::KwSignedType:
    case DUQTok::Identifier:
      return Statement(static_cast<UnsignedType*>(value)->value());
    case DUQTok::Invalid:
    case DUQTok::Overflow:
      SyntaxError();
    default:
      return value;
  }
}

DUQType* Parser::Statement(uint32_t handle) {
  uint32_t method = 0;
  if (Peek() == DUQTok::Identifier) {
    if (!MethodIdFromNameNoCase(mTok.text, method)) Fail("Invalid method.\n");
    Advance();
  } else {
    Form form = Form::Other;
    DUQType* m = Value(form);
    if (form == Form::Unsigned) {
      method = static_cast<UnsignedType*>(m)->value();
    } else if (form == Form::Signed) {
      int32_t id = static_cast<SignedType*>(m)->value();
      if (id < 1) Fail("Invalid method.\n");
      method = static_cast<uint32_t>(id);
    } else {
      Fail();
    }
  }
  DUQType* argument = nullptr;
  if (Peek() == DUQTok::LBrace) {
    Open();
    auto* values = New<DUQTypeContainer>();
    do {
      values->append(Value());
    } while (!AtClose());
    Close();
    argument = values;
  } else {
    argument = Value();
  }
  auto* invocation = New<MethodInvocation>(method, argument);
  return New<::Statement>(handle, invocation);
}

DUQType* Parser::Value() {
  Form form;
  return Value(form);
}

Number Parser::NumberLit() {
  DUQTok t = Peek();
  if (!IsNumberToken(t)) SyntaxError();
  Number n{t, mTok.u, mTok.s, mTok.d};
  if (t == DUQTok::KwTrue) n.u = 1;
  if (t == DUQTok::KwFalse) n.u = 0;
  Advance();
  return n;
}

uint32_t Parser::UnsignedLit() {
  if (Peek() != DUQTok::UnsignedLit) SyntaxError();
  uint32_t u = mTok.u;
  Advance();
  return u;
}

UnsignedType* Parser::UnsignedForm() {
  if (!StartsUnsigned()) SyntaxError();
  Form form = Form::Other;
  DUQType* v = Value(form);
  if (form != Form::Unsigned) Fail();
  return static_cast<UnsignedType*>(v);
}

// "SizeType { u }" and its kin, or a bare unsigned form when wrapper is End.
UnsignedType* Parser::WrappedUnsigned(DUQTok wrapper) {
  if (wrapper != DUQTok::End && Peek() == wrapper) {
    Advance();
    Open();
    UnsignedType* u = UnsignedForm();
    Close();
    return u;
  }
  return UnsignedForm();
}

Char08Array* Parser::StringForm() {
  switch (Peek()) {
    case DUQTok::StringLit: {
      Char08Array* s = MakeString(mTok.text);
      Advance();
      return s;
    }
    case DUQTok::KwStringType:
    case DUQTok::KwCharArrayType:
    case DUQTok::KwChar08Array: {
      Advance();
      Open();
      if (Peek() != DUQTok::StringLit) SyntaxError();
      Char08Array* s = MakeString(mTok.text);
      Advance();
      Close();
      return s;
    }
    default:
      SyntaxError();
  }
}

// "{ u ... }" after the keyword.
Uint32Array* Parser::UnsignedArrayBody(bool allowEmpty) {
  Open();
  if (!allowEmpty && AtClose()) SyntaxError();
  Scratch<uint32_t> values;
  while (!AtClose()) {
    if (Peek() == DUQTok::UnsignedLit) {
      // The common element needs no value of its own.
      values.Push(mTok.u);
      Advance();
    } else {
      values.Push(UnsignedForm()->value());
    }
  }
  Close();
  return MakeArray<Uint32Array>(mBlob, values);
}

// An "UnsignedArrayType" block, or the block of the alternative keyword.
Uint32Array* Parser::UnsignedArrayOr(DUQTok alternative) {
  DUQTok t = Peek();
  if (t != DUQTok::KwUnsignedArrayType && t != alternative) SyntaxError();
  Advance();
  return UnsignedArrayBody(t != DUQTok::KwCalendarDaysType && t != DUQTok::KwProfileTableType);
}

Sint32Array* Parser::SignedArrayBody() {
  Open();
  Scratch<int32_t> values;
  while (!AtClose()) {
    if (Peek() == DUQTok::UnsignedLit) {
      values.Push(static_cast<int32_t>(mTok.u));
    } else if (Peek() == DUQTok::NegativeLit) {
      values.Push(mTok.s);
    } else {
      SyntaxError();
    }
    Advance();
  }
  Close();
  return MakeArray<Sint32Array>(mBlob, values);
}

Float32Array* Parser::Float32ArrayBody() {
  Open();
  Scratch<float> values;
  while (!AtClose()) values.Push(static_cast<float>(NumberLit().AsDouble()));
  Close();
  return MakeArray<Float32Array>(mBlob, values);
}

// A numeric literal as the value of its own class.
NumericType* Parser::NumberValue(const Number& n) {
  switch (n.kind) {
    case DUQTok::UnsignedLit:
      return New<UnsignedType>(n.u);
    case DUQTok::NegativeLit:
      return New<SignedType>(n.s);
    case DUQTok::Float32Lit:
      return New<Float32Type>(static_cast<float>(n.d));
    case DUQTok::Float80Lit:
      return New<Float80Type>(n.d);
    case DUQTok::CharLit:
      return New<CharType>(n.u);
    case DUQTok::KwTrue:
    case DUQTok::KwFalse:
      return New<BooleanType>(n.u);
    default:
      return New<Float64Type>(n.d);
  }
}

// A number where the grammar wants one (a log record's time, a time value, a waveform's
// numbers): any form of a numeric value, so that the printed forms of every numeric class
// ("(FixedPointType)1.5" among them) read back there as the value of their own class.
NumericType* Parser::NumericForm() {
  auto* number = dynamic_cast<NumericType*>(Value());
  if (number == nullptr) Fail();
  return number;
}

// The fixed-point number of a text: every value that the format holds (-2^32 up to below
// 2^32) reads back, not only those that a double turns into (below 2^31 in magnitude).
FixedPoint FixedPointOfText(double x) {
  constexpr double kTwo32 = 4294967296.0;
  if (!(x >= -kTwo32 && x <= kTwo32)) throw FixedPoint::FloatOutOfRange();
  // The largest values print as 2^32, the double nearest to them.
  if (x == kTwo32) return FixedPoint(INT32_MAX, UINT32_MAX);
  // Scaling by 2^31 is exact; the conversion truncates toward zero like FixedPoint(double).
  const auto n = static_cast<uint64_t>(static_cast<int64_t>(std::ldexp(x, 31)));
  return FixedPoint(static_cast<int32_t>(static_cast<uint32_t>(n >> 32)), static_cast<uint32_t>(n));
}

// "( type ) n".
DUQType* Parser::Cast(Form& form) {
  Expect(DUQTok::LParen);
  DUQTok type = Peek();
  switch (type) {
    case DUQTok::KwUint8:
    case DUQTok::KwUint16:
    case DUQTok::KwUint32:
    case DUQTok::KwInt8:
    case DUQTok::KwInt16:
    case DUQTok::KwInt32:
    case DUQTok::KwFloat32:
    case DUQTok::KwFloat64:
    case DUQTok::KwFloat80:
    case DUQTok::KwFixedPointType:
    case DUQTok::KwChar8:
    case DUQTok::KwChar16:
    case DUQTok::KwChar32:
      break;
    default:
      SyntaxError();
  }
  Advance();
  Expect(DUQTok::RParen);
  const double x = NumberLit().AsDouble();
  switch (type) {
    case DUQTok::KwUint8:
    case DUQTok::KwUint16:
    case DUQTok::KwUint32:
      // No narrowing to 8 or 16 bits: the cast names the source's intent, not a width.
      form = Form::Unsigned;
      return New<UnsignedType>(TruncLow32(x));
    case DUQTok::KwInt8:
    case DUQTok::KwInt16:
    case DUQTok::KwInt32:
      form = Form::Signed;
      return New<SignedType>(static_cast<int32_t>(TruncLow32(x)));
    case DUQTok::KwFloat32:
      return New<Float32Type>(static_cast<float>(x));
    case DUQTok::KwFloat64:
      return New<Float64Type>(x);
    case DUQTok::KwFloat80:
      return New<Float80Type>(x);
    case DUQTok::KwFixedPointType:
      return New<FixedPointType>(FixedPointOfText(x));
    default:
      return New<CharType>(TruncLow32(x) & 0xFFu);
  }
}

// The block of "ExtendedHandleType": { u }, { u "name" } or { node u }.
ExtendedHandleType* Parser::ExtendedHandleBody() {
  Open();
  ExtendedHandleType* result = nullptr;
  DUQTok t = Peek();
  if (t == DUQTok::StringLit || t == DUQTok::KwStringType || t == DUQTok::KwCharArrayType ||
      t == DUQTok::KwChar08Array) {
    std::string name = StringForm()->text();
    result = New<ExtendedHandleType>(UnsignedForm()->value(), name);
  } else if (t == DUQTok::KwNodeHandleType) {
    Advance();
    Open();
    std::string name;
    bool named = !StartsUnsigned();
    if (named) {
      name = StringForm()->text();
    } else {
      UnsignedForm();
    }
    Close();
    uint32_t handle = UnsignedForm()->value();
    result = named ? New<ExtendedHandleType>(handle, name) : New<ExtendedHandleType>(handle);
  } else {
    uint32_t first = UnsignedForm()->value();
    if (Peek() == DUQTok::StringLit) {
      result = New<ExtendedHandleType>(first, mTok.text);
      Advance();
    } else if (AtClose()) {
      result = New<ExtendedHandleType>(first);
    } else {
      // The first number was a numeric node: the handle has no name.
      result = New<ExtendedHandleType>(UnsignedForm()->value());
    }
  }
  Close();
  return result;
}

// A handle with a node name, or an "ExtendedHandleType" block.
DUQType* Parser::ExtendedHandleForm() {
  if (Peek() == DUQTok::NodeHandleLit) {
    auto* h = New<ExtendedHandleType>(mTok.u, mTok.text);
    Advance();
    return h;
  }
  Expect(DUQTok::KwExtendedHandleType);
  return ExtendedHandleBody();
}

// The handle of an alarm or an event: an unsigned form, an extended handle or "HandleType".
DUQType* Parser::AlarmHandle() {
  switch (Peek()) {
    case DUQTok::NodeHandleLit:
    case DUQTok::KwExtendedHandleType:
      return ExtendedHandleForm();
    case DUQTok::KwHandleType:
      return Value();
    default:
      return UnsignedForm();
  }
}

DUQType* Parser::Value(Form& form) {
  form = Form::Other;
  const DUQTok t = Peek();
  switch (t) {
    case DUQTok::UnsignedLit:
      form = Form::Unsigned;
      return New<UnsignedType>(UnsignedLit());
    case DUQTok::KwUnsignedType: {
      Advance();
      Open();
      uint32_t u = UnsignedLit();
      Close();
      form = Form::Unsigned;
      return New<UnsignedType>(u);
    }
    case DUQTok::NegativeLit: {
      int32_t s = mTok.s;
      Advance();
      form = Form::Signed;
      return New<SignedType>(s);
    }
    case DUQTok::KwSignedType: {
      Advance();
      Open();
      if (Peek() != DUQTok::NegativeLit) SyntaxError();
      int32_t s = mTok.s;
      Advance();
      Close();
      form = Form::Signed;
      return New<SignedType>(s);
    }
    case DUQTok::LParen:
      return Cast(form);
    case DUQTok::Float32Lit:
    case DUQTok::Float64Lit:
    case DUQTok::Float80Lit:
    case DUQTok::CharLit:
    case DUQTok::KwTrue:
    case DUQTok::KwFalse:
      return NumberValue(NumberLit());
    case DUQTok::KwBooleanType: {
      Advance();
      Open();
      uint32_t v = 0;
      if (Peek() == DUQTok::UnsignedLit) {
        v = mTok.u;
      } else if (Peek() == DUQTok::NegativeLit) {
        v = static_cast<uint32_t>(mTok.s);
      } else {
        SyntaxError();
      }
      Advance();
      Close();
      return New<BooleanType>(v);
    }
    case DUQTok::KwVoid:
      Advance();
      return New<VoidType>();
    case DUQTok::StringLit:
    case DUQTok::KwStringType:
    case DUQTok::KwCharArrayType:
    case DUQTok::KwChar08Array:
      return StringForm();
    case DUQTok::KwUnsignedArrayType:
    case DUQTok::KwActivityListType:
      Advance();
      return UnsignedArrayBody(true);
    case DUQTok::KwProfileTableType:
    case DUQTok::KwCalendarDaysType:
      Advance();
      return UnsignedArrayBody(false);
    case DUQTok::KwSignedArrayType:
      Advance();
      return SignedArrayBody();
    case DUQTok::KwFloat32Array:
      Advance();
      return Float32ArrayBody();
    case DUQTok::KwUnsignedArrayArrayType: {
      Advance();
      Open();
      auto* arrays = New<UnsignedArrayArrayType>();
      while (!AtClose()) arrays->arrays()->append(UnsignedArrayOr(DUQTok::End));
      Close();
      return arrays;
    }
    case DUQTok::KwStringArrayType:
    case DUQTok::KwProfileNamesType: {
      Advance();
      Open();
      if (t == DUQTok::KwProfileNamesType && AtClose()) SyntaxError();
      auto* strings = New<StringArrayType>();
      while (!AtClose()) strings->strings()->append(StringForm());
      Close();
      return strings;
    }
    case DUQTok::KwDUQTypeContainer: {
      Advance();
      Open();
      auto* values = New<DUQTypeContainer>();
      while (!AtClose()) values->append(Value());
      Close();
      return values;
    }
    case DUQTok::KwSizeType:
    case DUQTok::KwIndexType:
    case DUQTok::KwPriorityType:
    case DUQTok::KwCounterType:
    case DUQTok::KwClassType:
    case DUQTok::KwMethodType:
    case DUQTok::KwSecurityType:
      return WrappedUnsigned(t);
    case DUQTok::KwHandleType: {
      Advance();
      Open();
      DUQType* inner = (Peek() == DUQTok::NodeHandleLit || Peek() == DUQTok::KwExtendedHandleType)
                           ? ExtendedHandleForm()
                           : UnsignedForm();
      Close();
      return inner;
    }
    case DUQTok::KwNodeHandleType: {
      Advance();
      Open();
      DUQType* inner = StartsUnsigned() ? static_cast<DUQType*>(UnsignedForm()) : StringForm();
      Close();
      return inner;
    }
    case DUQTok::KwHandleArrayType: {
      Advance();
      Open();
      DUQType* inner = nullptr;
      if (AtClose()) {
        inner = New<Uint32Array>(0u);
      } else if (Peek() == DUQTok::KwExtendedHandleArrayType) {
        inner = Value();
      } else {
        inner = UnsignedArrayOr(DUQTok::End);
      }
      Close();
      return inner;
    }
    case DUQTok::KwTimeType: {
      Advance();
      Open();
      const double x = NumericForm()->asFloat64();
      Close();
      return New<Float64Type>(x);
    }
    case DUQTok::NodeHandleLit:
    case DUQTok::KwExtendedHandleType:
      return ExtendedHandleForm();
    case DUQTok::KwExtendedHandleArrayType: {
      Advance();
      Open();
      auto* handles = New<DUQStrucArray<ExtendedHandleType>>();
      while (!AtClose()) {
        if (Peek() == DUQTok::UnsignedLit) {
          handles->append(New<ExtendedHandleType>(UnsignedLit()));
        } else {
          handles->append(ExtendedHandleForm());
        }
      }
      Close();
      return handles;
    }
    case DUQTok::KwAlarmType: {
      Advance();
      Open();
      DUQType* handle = AlarmHandle();
      UnsignedType* counter = WrappedUnsigned(DUQTok::KwCounterType);
      UnsignedType* priority = WrappedUnsigned(DUQTok::KwPriorityType);
      UnsignedType* fourth = AtClose() ? nullptr : UnsignedForm();
      Close();
      return New<AlarmType>(handle, counter, priority, fourth);
    }
    case DUQTok::KwAlarmArray: {
      Advance();
      Open();
      auto* alarms = New<DUQStrucArray<AlarmType>>();
      while (!AtClose()) {
        if (Peek() != DUQTok::KwAlarmType) SyntaxError();
        alarms->append(Value());
      }
      Close();
      return alarms;
    }
    case DUQTok::KwEventType: {
      Advance();
      Open();
      UnsignedType* priority = WrappedUnsigned(DUQTok::KwPriorityType);
      UnsignedType* second = UnsignedForm();
      DUQType* h1 = AlarmHandle();
      DUQType* v1 = Value();
      DUQType* h2 = AlarmHandle();
      DUQType* v2 = Value();
      Close();
      return New<EventType>(priority, second, h1, v1, h2, v2);
    }
    case DUQTok::KwExceptionType: {
      Advance();
      Open();
      UnsignedType* code = UnsignedForm();
      DUQType* value = Value();
      Char08Array* message = AtClose() ? nullptr : StringForm();
      Close();
      return New<ExceptionType>(code, value, message);
    }
    case DUQTok::KwDateType: {
      Advance();
      Open();
      UnsignedType* a = UnsignedForm();
      UnsignedType* b = UnsignedForm();
      UnsignedType* c = UnsignedForm();
      Close();
      return New<DateType>(a, b, c);
    }
    case DUQTok::KwCalendarType: {
      Advance();
      Open();
      if (Peek() != DUQTok::KwDateType) SyntaxError();
      DUQType* date = Value();
      Uint32Array* days = UnsignedArrayOr(DUQTok::KwCalendarDaysType);
      Close();
      return New<CalendarType>(date, days);
    }
    case DUQTok::KwProfileType: {
      Advance();
      Open();
      Uint32Array* table = UnsignedArrayOr(DUQTok::KwProfileTableType);
      Uint32Array* activities = UnsignedArrayOr(DUQTok::KwActivityListType);
      Close();
      return New<ProfileType>(table, activities);
    }
    case DUQTok::KwRangeType: {
      Advance();
      Open();
      uint32_t first = UnsignedForm()->value();
      uint32_t last = UnsignedForm()->value();
      Close();
      return New<RangeType>(first, last);
    }
    case DUQTok::KwMethodSecurityType: {
      Advance();
      Open();
      UnsignedType* method = WrappedUnsigned(DUQTok::KwMethodType);
      UnsignedType* security = Peek() == DUQTok::KwSecurityType
                                   ? WrappedUnsigned(DUQTok::KwSecurityType)
                                   : New<UnsignedType>(UnsignedLit());
      Close();
      return New<MethodSecurityType>(method, security);
    }
    case DUQTok::KwLogRecordType: {
      Advance();
      Open();
      UnsignedType* index = WrappedUnsigned(DUQTok::KwIndexType);
      NumericType* time = NumericForm();
      auto* values = New<DUQTypeContainer>();
      do {
        values->append(Value());
      } while (!AtClose());
      Close();
      return New<LogRecordType>(index, time, values);
    }
    case DUQTok::KwLogArrayType: {
      Advance();
      Open();
      auto* records = New<DUQStrucArray<LogRecordType>>();
      while (!AtClose()) {
        if (Peek() != DUQTok::KwLogRecordType) SyntaxError();
        records->append(Value());
      }
      Close();
      return records;
    }
    case DUQTok::KwWaveformType: {
      Advance();
      Open();
      // A plain number is a double here; a form that names its class keeps it.
      NumericType* numbers[4];
      for (NumericType*& n : numbers) {
        const DUQTok t = Peek();
        const bool plain =
            t == DUQTok::UnsignedLit || t == DUQTok::NegativeLit || t == DUQTok::Float64Lit;
        n = plain ? New<Float64Type>(NumberLit().AsDouble()) : NumericForm();
      }
      Expect(DUQTok::KwSignedArrayType);
      Sint32Array* samples = SignedArrayBody();
      Close();
      return New<WaveformType>(numbers[0], numbers[1], numbers[2], numbers[3], samples);
    }
    default:
      SyntaxError();
  }
}

}  // namespace

namespace {

// The parser's reading of an item, kept out of line so that the lone number's path stays small.
[[gnu::noinline]] DUQType* ParseItem(MemoryBlob* blob, const ZRString& text, ZRString* report,
                                     size_t* consumed) {
  Parser parser(blob, text, report);
  try {
    DUQType* value = parser.Item();
    if (consumed) *consumed = parser.Consumed();
    return value;
  } catch (const ParseAbort&) {
    return nullptr;
  } catch (const ZRXmsg& e) {
    // A value that cannot be built fails the parse, not the caller.
    parser.Report(e.Message().Data());
    return nullptr;
  } catch (const std::bad_alloc&) {
    // Out of memory fails this parse only; the host process goes on.
    parser.Report("Not enough space for parser stacks");
    return nullptr;
  }
}

}  // namespace

DUQType* ParseValueText(MemoryBlob* blob, const ZRString& text, ZRString* report,
                        size_t* consumed) {
  if (consumed) *consumed = 0;
  if (blob == nullptr) return nullptr;
  // The commonest register text, a lone unsigned number, reads as the parser would read it;
  // should the value fail to be built, the parser meets the same failure and reports it. The
  // characters are NUL-terminated, so that their length is needed only for consumed.
  uint32_t lone = 0;
  if (DUQLoneUnsigned(text.Data(), lone)) {
    try {
      DUQType* value = DUQNew<UnsignedType>(blob, lone);
      if (consumed) *consumed = text.Length();
      return value;
    } catch (const ZRXmsg&) {
    } catch (const std::bad_alloc&) {
    }
  }
  return ParseItem(blob, text, report, consumed);
}
