// Seeded random value trees: every one encodes, decodes to an equal value and encodes again to
// the same bytes.
#include <random>
#include <string>

#include "codec_util.h"

namespace {

using namespace codec_test;

// Builds random values, structures and programs in the caller's blob, drawing each choice from one
// seeded engine, so a seed named in a failure gives the same tree again in the same build. Value
// is the centre: composite picks call back into it with a smaller depth, and MakeProgram wraps its
// trees as statement arguments. The blob must outlive the values; the Generator need not.
class Generator {
 public:
  Generator(uint32_t seed, MemoryBlob* blob) : mRng(seed), mB(blob) {}

  DUQType* Value(int depth) {
    // At depth 0 only scalars and arrays can be picked, which ends the recursion. Value(4) can
    // take pick 2 or 3 at most four times along one path.
    const int pick = Int(0, depth > 0 ? 3 : 1);
    if (pick == 0) return Scalar();
    if (pick == 1) return Array();
    if (pick == 2) return Structure(depth - 1);
    return StrucArray(depth - 1);
  }

  Program* MakeProgram(int statements) {
    auto* p = DUQNew<Program>(mB);
    for (int i = 0; i < statements; ++i) {
      // Half the handles stay in the two-byte form, which ends at 0xFFFE; the rest need the
      // six-byte form. 0xFFFFFFFF is left out because the writer refuses it.
      const uint32_t handle = Int(0, 1) ? Int(0, 0xFFFE) : Int(0xFFFF, 0xFFFFFFFE);
      // Ids up to 126 take one byte, larger ones three. A single uniform draw over the whole range
      // would seldom give the short form. 0 is not encodable.
      const uint32_t method = Int(0, 1) ? Int(1, 126) : Int(127, kMaxEncodableMethodId);
      DUQType* arg = Int(0, 2) == 0 ? DUQNew<VoidType>(mB) : Value(3);
      p->append(DUQNew<Statement>(mB, handle, DUQNew<MethodInvocation>(mB, method, arg)));
    }
    return p;
  }

 private:
  uint32_t Int(uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(mRng);
  }
  // Numbers of every payload length, not only large ones.
  uint32_t U32() {
    // n is the number of low bytes kept: 0 gives the value 0, and 2 masks with 0xFFFF. The branch
    // for 4 is needed because shifting a 32-bit 1 by 32 is undefined.
    const uint32_t n = Int(0, 4);
    return n == 4 ? mRng() : mRng() & ((1u << (8 * n)) - 1);
  }
  double Real() { return std::uniform_real_distribution<double>(-1e6, 1e6)(mRng); }
  UnsignedType* U() { return DUQNew<UnsignedType>(mB, U32()); }

  NumericType* Numeric() {
    switch (Int(0, 8)) {
      case 0:
        return U();
      case 1:
        return DUQNew<CharType>(mB, U32());
      case 2:
        return DUQNew<BooleanType>(mB, Int(0, 1));
      case 3:
        return DUQNew<SignedType>(mB, static_cast<int32_t>(U32()));
      case 4:
        return DUQNew<Float32Type>(mB, static_cast<float>(Real()));
      case 5:
        return DUQNew<Float64Type>(mB, Real());
      case 6:
        return DUQNew<Float80Type>(mB, Real());
      case 7:
        return DUQNew<FixedPointType>(mB, FixedPoint(static_cast<int32_t>(U32()), U32()));
      default:
        // Pairs -1 with a second part whose top bit is set, which the case above would almost
        // never draw.
        return DUQNew<FixedPointType>(mB, FixedPoint(-1, 0x80000000u | U32()));
    }
  }

  DUQType* Scalar() {
    switch (Int(0, 9)) {
      case 0:
        return DUQNew<VoidType>(mB);
      case 1:
        return DUQNew<DeltaType>(mB);
      default:
        return Numeric();
    }
  }

  // The element type is read off data(), so one body serves every array class. Integer elements
  // keep the low bits of a draw: 0x12345678 becomes 0x78 in an 8-bit one. With n = 0 nothing is
  // stored.
  template <class A>
  A* Fill(uint32_t n) {
    auto* a = DUQNew<A>(mB, n);
    for (uint32_t i = 0; i < n; ++i) {
      using E = std::remove_pointer_t<decltype(a->data())>;
      if constexpr (std::is_floating_point_v<E>) {
        a->data()[i] = static_cast<E>(Real());
      } else {
        a->data()[i] = static_cast<E>(mRng());
      }
    }
    return a;
  }

  SimpleArray* Array() {
    // A quarter of the arrays are empty, about 60% have 1 to 12 elements, and the rest have up to
    // 300, more than one byte can count.
    const uint32_t n = Int(0, 3) == 0 ? 0 : Int(1, Int(0, 4) == 0 ? 300 : 12);
    switch (Int(0, 14)) {
      case 0:
        return Fill<Char08Array>(n);
      case 1:
        return Fill<Char16Array>(n);
      case 2:
        return Fill<Char32Array>(n);
      case 3:
        return Fill<Boolean08Array>(n);
      case 4:
        return Fill<Boolean16Array>(n);
      case 5:
        return Fill<Boolean32Array>(n);
      case 6:
        return Fill<Uint08Array>(n);
      case 7:
        return Fill<Uint16Array>(n);
      case 8:
        return Fill<Uint32Array>(n);
      case 9:
        return Fill<Sint08Array>(n);
      case 10:
        return Fill<Sint16Array>(n);
      case 11:
        return Fill<Sint32Array>(n);
      case 12:
        return Fill<Float32Array>(n);
      case 13:
        return Fill<Float64Array>(n);
      default:
        return Fill<Float80Array>(n);
    }
  }

  CharArrayBase* Text() {
    switch (Int(0, 2)) {
      case 0:
        return Fill<Char08Array>(Int(0, 20));
      case 1:
        return Fill<Char16Array>(Int(0, 5));
      default:
        return Fill<Char32Array>(Int(0, 5));
    }
  }

  DUQType* Handle() {
    if (Int(0, 1)) return U();
    return Int(0, 1) ? DUQNew<ExtendedHandleType>(mB, U(), Text())
                     : DUQNew<ExtendedHandleType>(mB, U(), nullptr);
  }

  DUQTypeContainer* Values(int depth, int most) {
    auto* c = DUQNew<DUQTypeContainer>(mB);
    // The count is drawn once, in the initialiser, and may be 0. Value has already lowered depth,
    // so it is passed on unchanged.
    for (int i = Int(0, most); i > 0; --i) c->append(Value(depth));
    return c;
  }

  Uint32Array* Table() { return Fill<Uint32Array>(Int(0, 8)); }

  DUQTypeStructure* Structure(int depth) { return Structure(depth, Int(0, 13)); }

  DUQTypeStructure* Structure(int depth, uint32_t which) {
    switch (which) {
      case 0:
        return Int(0, 1) ? DUQNew<ExtendedHandleType>(mB, U(), Text())
                         : DUQNew<ExtendedHandleType>(mB, U(), nullptr);
      case 1:
        // C++ leaves the evaluation order of these arguments open, so another compiler may build a
        // different tree from the same seed. The tests compare a tree only with its own decoding
        // and do not depend on it.
        return DUQNew<EventType>(mB, U(), U(), Handle(), Value(depth), Handle(), Value(depth));
      case 2:
        return DUQNew<AlarmType>(mB, Handle(), U(), U(), Int(0, 1) ? U() : nullptr);
      case 3:
        return DUQNew<MethodSecurityType>(mB, U(), U());
      case 4:
        return DUQNew<RangeType>(mB, U32(), U32());
      case 5:
        return DUQNew<DUQTypeList>(mB, Values(depth, 4));
      case 6:
        switch (Int(0, 2)) {
          case 0:
            return DUQNew<ExceptionType>(mB, U32(), *Value(depth), "failed");
          case 1:
            return DUQNew<ExceptionType>(mB, U32(), *Value(depth));
          default:
            return DUQNew<ExceptionType>(mB, U(), Value(depth), nullptr);
        }
      case 7:
        return DUQNew<LogRecordType>(mB, U(), Numeric(), Values(depth, 4));
      case 8:
        return DUQNew<WaveformType>(mB, Numeric(), Numeric(), Numeric(), Numeric(), Array());
      case 9:
        return DUQNew<DateType>(mB, U(), U(), U());
      case 10:
        return DUQNew<CalendarType>(mB, DUQNew<DateType>(mB, U(), U(), U()), Table());
      case 11:
        return DUQNew<ProfileType>(mB, Table(), Table());
      case 12: {
        auto* s = DUQNew<StringArrayType>(mB);
        for (int i = Int(0, 3); i > 0; --i) s->strings()->append(Text());
        return s;
      }
      default: {
        auto* s = DUQNew<UnsignedArrayArrayType>(mB);
        for (int i = Int(0, 3); i > 0; --i) {
          // Pointers to two unrelated array classes have no common type for ?:, so one side is
          // cast to the base and the other converts implicitly.
          s->arrays()->append(Int(0, 1) ? static_cast<DUQType*>(Table())
                                        : Fill<Uint16Array>(Int(0, 4)));
        }
        return s;
      }
    }
  }

  // T has to be the class that Structure builds for which, since append throws on any other: 4
  // goes with RangeType.
  template <class T>
  DUQStrucArrayBase* ArrayOf(int depth, uint32_t which) {
    auto* a = DUQNew<DUQStrucArray<T>>(mB);
    for (int i = Int(0, 3); i > 0; --i) a->append(Structure(depth, which));
    return a;
  }

  DUQStrucArrayBase* StrucArray(int depth) {
    // Shares its numbering with the switch in Structure, so a case moved there must move here too.
    const uint32_t which = Int(0, 13);
    switch (which) {
      case 0:
        return ArrayOf<ExtendedHandleType>(depth, which);
      case 1:
        return ArrayOf<EventType>(depth, which);
      case 2:
        return ArrayOf<AlarmType>(depth, which);
      case 3:
        return ArrayOf<MethodSecurityType>(depth, which);
      case 4:
        return ArrayOf<RangeType>(depth, which);
      case 5:
        return ArrayOf<DUQTypeList>(depth, which);
      case 6:
        return ArrayOf<LogRecordType>(depth, 7);  // exceptions have no array class
      case 7:
        return ArrayOf<LogRecordType>(depth, which);
      case 8:
        return ArrayOf<WaveformType>(depth, which);
      case 9:
        return ArrayOf<DateType>(depth, which);
      case 10:
        return ArrayOf<CalendarType>(depth, which);
      case 11:
        return ArrayOf<ProfileType>(depth, which);
      case 12:
        return ArrayOf<StringArrayType>(depth, which);
      default:
        return ArrayOf<UnsignedArrayArrayType>(depth, which);
    }
  }

  std::mt19937 mRng;
  MemoryBlob* mB;
};

TEST(CodecRoundTrip, RandomValueTreesDecodeEqual) {
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    Arena a;
    Generator gen(seed, a.get());
    auto* values = DUQNew<DUQTypeContainer>(a.get());
    for (int i = 0; i < 4; ++i) values->append(gen.Value(4));
    // The writer throws when its buffer is full, so this 1 MiB must hold the largest tree drawn.
    const std::vector<uint8_t> bytes = Encode(*values, 1 << 20);

    Arena b;
    DUQType* got = nullptr;
    // ASSERT leaves the test on a failed decode, because got may still be null and is dereferenced
    // next.
    ASSERT_EQ(0, DecodeExact(bytes, b.get(), got)) << "seed " << seed;
    EXPECT_TRUE(got->isEqual(*values)) << "seed " << seed;
    // Equality alone is too weak: empty structure arrays of different classes compare equal, so
    // the bytes are compared as well.
    EXPECT_EQ(Hex(bytes), Hex(Encode(*got, 1 << 20))) << "seed " << seed;
  }
}

TEST(CodecRoundTrip, RandomProgramsDecodeEqual) {
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    Arena a;
    // Programs have 0 to 11 statements; seed 12 gives an empty one. The Generator is a temporary,
    // but p lives on in arena a.
    Program* p = Generator(seed, a.get()).MakeProgram(static_cast<int>(seed % 12));
    const std::vector<uint8_t> bytes = Encode(*p, 1 << 20);

    Arena b;
    DUQType* got = nullptr;
    ASSERT_EQ(0, DecodeExact(bytes, b.get(), got)) << "seed " << seed;
    // Encode chooses between encode and write by kind, so the kind is settled before got is
    // encoded again.
    ASSERT_TRUE(got->isKind(DUQKind::Program)) << "seed " << seed;
    EXPECT_TRUE(got->isEqual(*p)) << "seed " << seed;
    EXPECT_EQ(Hex(bytes), Hex(Encode(*got, 1 << 20))) << "seed " << seed;
  }
}

}  // namespace
