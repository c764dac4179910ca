#include "vyr/typescpp/duqscalar.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <sstream>

#include "vyr/typescpp/duqfloattext.h"

namespace {

constexpr double kTwo31 = 2147483648.0;
constexpr double kTwo63 = 9223372036854775808.0;

// The low 32 bits of x truncated toward zero to 64 bits; 0 where that is undefined (not a
// number, or beyond the 64-bit range).
uint32_t TruncatedLow32(double x) {
  if (!(std::fabs(x) < kTwo63)) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(x)));
}

// A double as a single, rounded as IEEE arithmetic does (to the largest single within half a
// unit of it, else to infinity) without relying on an out-of-range conversion.
float ToSingle(double x) {
  constexpr double kMax = std::numeric_limits<float>::max();
  const double a = std::fabs(x);
  if (std::isfinite(x) && a > kMax) {
    const float r = a < kMax + std::ldexp(1.0, 103) ? std::numeric_limits<float>::max()
                                                    : std::numeric_limits<float>::infinity();
    return x > 0 ? r : -r;
  }
  return static_cast<float>(x);
}

double AsDouble(uint32_t v) {
  return static_cast<double>(v);
}
double AsDouble(int32_t v) {
  return static_cast<double>(v);
}
double AsDouble(float v) {
  return static_cast<double>(v);
}
double AsDouble(double v) {
  return v;
}
double AsDouble(const FixedPoint& v) {
  return v.toDouble();
}

template <class T>
constexpr bool kIsFloating = std::is_floating_point_v<T> || std::is_same_v<T, FixedPoint>;

}  // namespace

FixedPoint::FloatOutOfRange::FloatOutOfRange() : Exceptions("FixedPoint::FloatOutOfRange") {}

FixedPoint::FixedPoint(double x) {
  // The negated comparison also refuses a value that is not a number.
  if (!(std::fabs(x) < kTwo31)) throw FloatOutOfRange();
  const double a = std::fabs(x);
  const double e = std::floor(a);
  const auto f = static_cast<uint64_t>((a - e) * kTwo31);
  uint64_t n = (static_cast<uint64_t>(e) << 31) + f;
  if (x < 0) n = ~n + 1;
  high = static_cast<int32_t>(static_cast<uint32_t>(n >> 32));
  low = static_cast<uint32_t>(n);
}

double FixedPoint::toDouble() const {
  static const double factor = std::ldexp(1.0, -31);
  return static_cast<double>(raw()) * factor;
}

// ---- NumericType

ZRString NumericType::asString(int32_t flags, int32_t precision, int32_t) const {
  if (precision >= 0) {
    std::ostringstream os;
    os.setf(static_cast<std::ios_base::fmtflags>(flags & 0xFFFF));
    // Beyond about 1100 digits every double prints exactly, and the text is cut at 1022
    // characters anyway: a larger precision changes nothing but the work.
    os.precision(std::min(precision, 1100));
    formatStream(os, flags);
    std::string text = os.str();
    // The text of the original's fixed buffer: up to 1022 characters, ending at a zero.
    if (text.size() > 1022) text.resize(1022);
    text.resize(std::strlen(text.c_str()));
    return DUQString(text);
  }
  const double x = asFloat64();
  int p = -1;
  if (!std::isfinite(x))
    p = 0;  // the stream's own text for infinities and NaN
  else if (x != 0)
    p = defaultDigits() - (static_cast<int>(std::floor(std::log10(std::fabs(x)))) + 1);
  if (p <= 0) return asString(flags, 0, 1);
  std::string s(asString(flags, p, 1).View());
  if (s.find('.') != std::string::npos && s.find_first_of("eE") == std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    while (!s.empty() && s.back() == '.') s.pop_back();
  }
  return DUQString(s);
}

bool NumericType::isEqual(const DUQType& other) const {
  const auto* n = dynamic_cast<const NumericType*>(&other);
  return n && asFloat80() == n->asFloat80();
}

// ---- SimpleNumericType<T>

template <class T>
float SimpleNumericType<T>::asFloat32() const {
  return ToSingle(AsDouble(mValue));
}

template <class T>
double SimpleNumericType<T>::asFloat64() const {
  return AsDouble(mValue);
}

template <class T>
int32_t SimpleNumericType<T>::asSigned() const {
  if constexpr (kIsFloating<T>)
    return static_cast<int32_t>(TruncatedLow32(AsDouble(mValue)));
  else
    return static_cast<int32_t>(mValue);
}

template <class T>
uint32_t SimpleNumericType<T>::asUnsigned() const {
  if constexpr (kIsFloating<T>)
    return TruncatedLow32(AsDouble(mValue));
  else
    return static_cast<uint32_t>(mValue);
}

template <class T>
bool SimpleNumericType<T>::isTrue() const {
  if constexpr (kIsFloating<T>)
    return TruncatedLow32(AsDouble(mValue)) != 0;
  else
    return mValue != 0;
}

template <class T>
FixedPoint SimpleNumericType<T>::asFixedPoint() const {
  return FixedPoint(AsDouble(mValue));
}

template <class T>
std::ostream& SimpleNumericType<T>::formatStream(std::ostream& os, int32_t flags) const {
  os.setf(static_cast<std::ios_base::fmtflags>(flags & 0xFFFF));
  if constexpr (std::is_same_v<T, FixedPoint>)
    os << mValue.toDouble();
  else if constexpr (std::is_same_v<T, float>)
    os << static_cast<double>(mValue);
  else
    os << mValue;
  return os;
}

template <class T>
int SimpleNumericType<T>::compare(const NumericType& other) const {
  if (other.kind() != kind()) return 0;
  const auto* o = dynamic_cast<const SimpleNumericType<T>*>(&other);
  if (!o) return 0;
  if constexpr (kIsFloating<T>) {
    const double a = AsDouble(mValue), b = AsDouble(o->mValue);
    if (a < b) return -1;
    if (a > b) return 1;
    return 0;  // equal, or either is not a number
  } else {
    return mValue < o->mValue ? -1 : (mValue > o->mValue ? 1 : 0);
  }
}

template <class T>
void SimpleNumericType<T>::printOn(std::ostream& os, std::string_view) const {
  switch (kind()) {
    case DUQKind::BooleanType:
      os << (mValue != T{} ? "true" : "false");
      return;
    case DUQKind::Float32Type:
      os << DUQFloatText(os, AsDouble(mValue), DUQFloatForm::Single);
      return;
    case DUQKind::Float64Type:
      os << DUQFloatText(os, AsDouble(mValue), DUQFloatForm::Double);
      return;
    case DUQKind::Float80Type:
      os << DUQFloatText(os, AsDouble(mValue), DUQFloatForm::Extended);
      return;
    case DUQKind::FixedPointType:
      os << DUQFloatText(os, AsDouble(mValue), DUQFloatForm::FixedPoint);
      return;
    default:
      if constexpr (std::is_same_v<T, int32_t>) {
        // A statement prints in hexadecimal, where a negative value would come out as its
        // two's complement and read back as a large unsigned number: keep it decimal.
        if (mValue < 0 && (os.flags() & std::ios_base::basefield) != std::ios_base::dec) {
          const std::ios_base::fmtflags saved = os.flags();
          os.setf(std::ios_base::dec, std::ios_base::basefield);
          os << mValue;
          os.flags(saved);
          return;
        }
      }
      if constexpr (!kIsFloating<T>) os << mValue;
      return;
  }
}

template class SimpleNumericType<uint32_t>;
template class SimpleNumericType<int32_t>;
template class SimpleNumericType<float>;
template class SimpleNumericType<double>;
template class SimpleNumericType<FixedPoint>;

// ---- concrete scalars

#define KT_DUQ_SCALAR_DUPLICATE(Name)                \
  DUQType* Name::duplicate(MemoryBlob* blob) const { \
    return DUQNew<Name>(blob, value());              \
  }
KT_DUQ_SCALAR_DUPLICATE(UnsignedType)
KT_DUQ_SCALAR_DUPLICATE(CharType)
KT_DUQ_SCALAR_DUPLICATE(BooleanType)
KT_DUQ_SCALAR_DUPLICATE(SignedType)
KT_DUQ_SCALAR_DUPLICATE(Float32Type)
KT_DUQ_SCALAR_DUPLICATE(Float64Type)
KT_DUQ_SCALAR_DUPLICATE(Float80Type)
KT_DUQ_SCALAR_DUPLICATE(FixedPointType)
#undef KT_DUQ_SCALAR_DUPLICATE

void VoidType::printOn(std::ostream& os, std::string_view indent) const {
  os << indent << "void" << indent;
  os.flush();
}

DUQType* VoidType::duplicate(MemoryBlob* blob) const {
  return DUQNew<VoidType>(blob);
}
DUQType* DeltaType::duplicate(MemoryBlob* blob) const {
  return DUQNew<DeltaType>(blob);
}
