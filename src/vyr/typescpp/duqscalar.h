// Scalar values: the numeric interface, the eight scalars, the 64-bit fixed-point number, and
// the two values without payload (VoidType, DeltaType).
#pragma once

#include <complex>
#include <cstdint>
#include <iosfwd>

#include "vyr/typescpp/duqtype.h"

// A 64-bit two's-complement number N = high * 2^32 + low standing for N * 2^-31.
struct FixedPoint {
  class Exceptions : public ZRXmsg {
   public:
    explicit Exceptions(const ZRString& message) : ZRXmsg(message) {}
  };
  class FloatOutOfRange : public Exceptions {
   public:
    FloatOutOfRange();
  };

  int32_t high = 0;
  uint32_t low = 0;

  FixedPoint() = default;
  FixedPoint(int32_t h, uint32_t l) : high(h), low(l) {}
  // Raises FloatOutOfRange when |x| >= 2^31 or x is not a number.
  explicit FixedPoint(double x);

  double toDouble() const;
  int64_t raw() const {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
  }
  bool operator==(const FixedPoint&) const = default;
};

class NumericType : public DUQType {
 public:
  // The kinds of the numeric classes (the scalars).
  static constexpr bool HoldsKind(DUQKind k) {
    switch (k) {
      case DUQKind::UnsignedType:
      case DUQKind::CharType:
      case DUQKind::BooleanType:
      case DUQKind::SignedType:
      case DUQKind::Float32Type:
      case DUQKind::Float64Type:
      case DUQKind::Float80Type:
      case DUQKind::FixedPointType:
        return true;
      default:
        return false;
    }
  }

  virtual float asFloat32() const = 0;
  virtual double asFloat64() const = 0;
  // The 8-byte floating form (the same precision as asFloat64 in this system).
  virtual double asFloat80() const = 0;
  // Integers keep their 32 bits; floating values truncate toward zero to 64 bits and keep the
  // low 32 (0 when not a number or beyond the 64-bit range).
  virtual int32_t asSigned() const = 0;
  virtual uint32_t asUnsigned() const = 0;
  virtual std::complex<double> asComplex() const = 0;
  virtual bool isTrue() const = 0;
  // Raises FixedPoint::FloatOutOfRange when the value is out of the fixed-point range.
  virtual FixedPoint asFixedPoint() const = 0;
  // Adds flags & 0xFFFF to the stream's flags, then writes the payload.
  virtual std::ostream& formatStream(std::ostream& os, int32_t flags) const = 0;
  virtual int defaultDigits() const = 0;
  // -1, 0 or 1 for two values of the same class; 0 for values of different classes and when
  // either is not a number, so it must not be used to order values of mixed classes.
  virtual int compare(const NumericType& other) const = 0;

  ZRString asString(int32_t flags, int32_t precision, int32_t oneLine) const override;
  bool isEqual(const DUQType& other) const override;

 protected:
  using DUQType::DUQType;
};

class RealType : public NumericType {
 protected:
  using NumericType::NumericType;
};

// One payload of type T with every numeric operation; the concrete class adds its names,
// encoding, duplicate and default digits.
template <class T>
class SimpleNumericType : public RealType {
 public:
  T value() const { return mValue; }
  void setValue(T v) { mValue = v; }

  float asFloat32() const override;
  double asFloat64() const override;
  double asFloat80() const override { return asFloat64(); }
  int32_t asSigned() const override;
  uint32_t asUnsigned() const override;
  std::complex<double> asComplex() const override { return {asFloat64(), 0.0}; }
  bool isTrue() const override;
  FixedPoint asFixedPoint() const override;
  std::ostream& formatStream(std::ostream& os, int32_t flags) const override;
  int compare(const NumericType& other) const override;
  void printOn(std::ostream& os, std::string_view indent) const override;

 protected:
  SimpleNumericType(MemoryBlob* blob, T v) : RealType(blob), mValue(v) {}

 private:
  T mValue;
};

extern template class SimpleNumericType<uint32_t>;
extern template class SimpleNumericType<int32_t>;
extern template class SimpleNumericType<float>;
extern template class SimpleNumericType<double>;
extern template class SimpleNumericType<FixedPoint>;

#define KT_DUQ_SCALAR(Name, Base, Payload, Digits)                                \
  class Name final : public Base {                                                \
   public:                                                                        \
    static constexpr DUQKind kKind = DUQKind::Name;                               \
    Name(MemoryBlob* blob, Payload v) : Base(blob, v) {}                          \
    static ZRString staticTypeName() { return DUQNames(kKind).type; }             \
    DUQKind kind() const override { return kKind; }                               \
    void encode(DUQValueWriter& writer) const override;                           \
    void writeTo(DUQValueWriter& writer) const override { Name::encode(writer); } \
    DUQType* duplicate(MemoryBlob* blob) const override;                          \
    int defaultDigits() const override { return Digits; }                         \
  }

KT_DUQ_SCALAR(UnsignedType, SimpleNumericType<uint32_t>, uint32_t, 5);
KT_DUQ_SCALAR(CharType, SimpleNumericType<uint32_t>, uint32_t, 3);
KT_DUQ_SCALAR(BooleanType, SimpleNumericType<uint32_t>, uint32_t, 1);
KT_DUQ_SCALAR(SignedType, SimpleNumericType<int32_t>, int32_t, 5);
KT_DUQ_SCALAR(Float32Type, SimpleNumericType<float>, float, 7);
KT_DUQ_SCALAR(Float64Type, SimpleNumericType<double>, double, 15);
// Holds an 8-byte double like Float64Type; differs in its names, digits and text.
KT_DUQ_SCALAR(Float80Type, SimpleNumericType<double>, double, 19);
KT_DUQ_SCALAR(FixedPointType, SimpleNumericType<FixedPoint>, FixedPoint, 15);

#undef KT_DUQ_SCALAR

class VoidType : public DUQType {
 public:
  static constexpr DUQKind kKind = DUQKind::VoidType;
  explicit VoidType(MemoryBlob* blob) : DUQType(blob) {}
  static ZRString staticTypeName() { return DUQNames(kKind).type; }
  DUQKind kind() const override { return kKind; }
  void encode(DUQValueWriter& writer) const override;
  void writeTo(DUQValueWriter& writer) const override { VoidType::encode(writer); }
  void printOn(std::ostream& os, std::string_view indent) const override;
  DUQType* duplicate(MemoryBlob* blob) const override;
  bool isEqual(const DUQType& other) const override { return other.isKind(kKind); }
};

class DeltaType : public DUQType {
 public:
  static constexpr DUQKind kKind = DUQKind::DeltaType;
  explicit DeltaType(MemoryBlob* blob) : DUQType(blob) {}
  DUQKind kind() const override { return kKind; }
  void encode(DUQValueWriter& writer) const override;
  void printOn(std::ostream&, std::string_view) const override {}
  DUQType* duplicate(MemoryBlob* blob) const override;
  bool isEqual(const DUQType& other) const override { return other.isKind(kKind); }
};
