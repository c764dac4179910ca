/*
 * Sends numbered methods to handles of the fixture tree through the static Dispatch and checks
 * what comes back: rendered text in one large table, then the values inside error answers, the
 * security level lists and the kinds of the list answers. The tests build the argument inside a
 * RegisteredMemoryBlob, and Dispatch gets its memory only through that argument. The blob must
 * therefore outlive the argument and any answer still being read. Tree and invoker serve several
 * calls in a row, so the expected values hold only while a call leaves the tree unchanged.
 */
#include "xl/method_invoker.h"

#include <gtest/gtest.h>

#include "request_fixture.h"

using namespace request_test;

namespace {

// One call and the text that Describe must give for its answer. The argument is held as raw bits
// and argKind decides how they are read, so the same 22 can be sent as unsigned or as signed; arg
// is ignored when argKind is 0.
struct Row {
  uint32_t handle, method;
  int argKind;  // 0 void, 1 unsigned, 2 signed
  uint32_t arg;
  const char* want;
};

// Uses placement new, so the blob supplies the memory and the caller must not delete the result. A
// kind other than 1 or 2 gives a void argument.
DUQType* Argument(MemoryBlob* blob, int kind, uint32_t value) {
  if (kind == 1) return new (blob) UnsignedType(blob, value);
  if (kind == 2) return new (blob) SignedType(blob, static_cast<int32_t>(value));
  return new (blob) VoidType(blob);
}

// Rows for method 129 ask for the level of the method named in the argument: on 0x11 an unsigned
// 21 gives 3u, while 22 gives 0u. The type counts as well as the number: on 0x10 an unsigned 22
// gives 1u, but a signed 22 gives E3.
TEST(VYRMethodInvoker, AnswersFromTheTree) {
  const Row rows[] = {
      {0x1A2B, 1, 0, 0, "E9:Invalid object 0x1a2b"},
      // every object
      {0x01, 1, 0, 0, "1u"},
      {0x01, 2, 0, 0, "\"root\""},
      {0x01, 3, 0, 0, "\"root\""},
      {0x01, 128, 1, 5, "E4"},
      {0x01, 129, 1, 22, "0u"},
      {0x01, 129, 2, 22, "E3"},
      {0x01, 130, 0, 0, "E5"},
      {0x01, 131, 0, 0, "0u"},
      {0x01, 132, 0, 0, "E4"},
      {0x01, 133, 1, 1, "true"},
      {0x01, 133, 1, 500, "false"},
      {0x01, 133, 0, 0, "E3"},
      {0x01, 134, 0, 0, "E4"},
      {0x01, 21, 0, 0, "E6"},
      // registers
      {0x10, 21, 0, 0, "12u"},
      {0x10, 3, 0, 0, "\"Power\""},
      {0x10, 131, 0, 0, "256u"},
      {0x10, 20, 0, 0, "E4"},
      {0x10, 22, 1, 1, "E4"},
      {0x10, 300, 0, 0, "E4"},
      {0x10, 129, 1, 22, "1u"},
      {0x10, 129, 1, 128, "1u"},
      {0x10, 129, 1, 21, "E3"},
      {0x10, 129, 2, 22, "E3"},
      {0x10, 583, 0, 0, "E4"},
      {0x10, 595, 0, 0, "E4"},
      {0x10, 621, 0, 0, "E4"},
      {0x10, 624, 0, 0, "E4"},
      {0x10, 596, 0, 0, "E6"},
      {0x11, 21, 0, 0, "E5"},
      {0x11, 129, 1, 21, "3u"},
      {0x11, 129, 1, 22, "0u"},
      // bool registers
      {0x12, 28, 0, 0, "\"Closed\""},
      {0x12, 29, 0, 0, "\"Off\""},
      {0x12, 30, 0, 0, "\"Closed\""},
      {0x12, 31, 0, 0, "\"Open label\""},
      {0x12, 32, 0, 0, "\"Closed\""},
      {0x12, 500, 0, 0, "E4"},
      {0x12, 501, 0, 0, "E4"},
      {0x12, 129, 1, 500, "1u"},
      {0x12, 21, 0, 0, "1u"},
      // bounded, enumerated, array, log, event log, address, calendar registers
      {0x13, 540, 0, 0, "Float64Array { 0.5 100 }"},
      {0x13, 541, 0, 0, "E4"},
      {0x14, 540, 0, 0, "E5"},
      {0x15, 520, 0, 0, "StringArrayType { \"A\" \"B\" }"},
      {0x16, 35, 0, 0, "10u"},
      {0x16, 36, 0, 0, "E4"},
      {0x16, 37, 0, 0, "3u"},
      {0x17, 40, 0, 0, "7u"},
      {0x17, 41, 0, 0, "E4"},
      {0x17, 35, 0, 0, "E6"},
      {0x18, 45, 0, 0, "E4"},
      {0x18, 46, 0, 0, "E4"},
      {0x18, 560, 0, 0, "4u"},
      {0x18, 40, 0, 0, "6u"},
      {0x19, 627, 0, 0, "UnsignedArrayType { 23u 24u }"},
      {0x1A, 601, 0, 0, "E3:Unknown error"},
      {0x1A, 602, 0, 0, "E4"},
      {0x1A, 608, 0, 0, "2u"},
      // modules and managers
      {0x100, 80, 0, 0, "7u"},
      {0x100, 81, 0, 0, "8u"},
      {0x100, 1003, 0, 0, "UnsignedArrayType { 16u }"},
      {0x100, 1004, 0, 0, "E5"},
      {0x100, 1005, 0, 0, "\"1s\""},
      {0x100, 1002, 0, 0, "E5"},
      {0x100, 1030, 0, 0, "true"},
      {0x100, 1031, 0, 0, "E4"},
      {0x100, 1001, 0, 0, "E4"},
      {0x100, 129, 1, 1001, "1u"},
      {0x100, 129, 1, 22, "E3"},
      {0x100, 21, 0, 0, "E6"},
      {0x200, 100, 0, 0, "9u"},
      {0x200, 101, 0, 0, "E4"},
      {0x200, 1502, 0, 0, "511u"},
      {0x200, 1505, 0, 0, "true"},
      {0x200, 1506, 0, 0, "true"},
      {0x200, 1500, 0, 0, "E4"},
      {0x200, 129, 1, 1501, "1u"},
      {0x200, 80, 0, 0, "0u"},
      {0x200, 1999, 0, 0, "E6"},
  };
  const IRefPtr<TranslationTree> tree = FixtureTree();
  XLVYR::VYRMethodInvoker invoker;
  for (const Row& r : rows) {
    // A new blob for each row keeps the 4096 bytes from filling up over the table. It is destroyed
    // at the end of the round, and the argument and answer with it.
    RegisteredMemoryBlob blob(4096);
    DUQType* arg = Argument(&blob, r.argKind, r.arg);
    DUQType* answer = XLVYR::VYRMethodInvoker::Dispatch(invoker, r.handle, tree, r.method, arg);
    // Stops the test here, because the next checks read through the pointer.
    ASSERT_NE(nullptr, answer);
    EXPECT_EQ(&blob, answer->blob()) << r.handle << "/" << r.method;
    EXPECT_EQ(r.want, Describe(answer))
        << "handle 0x" << std::hex << r.handle << std::dec << " method " << r.method;
  }
}

// Shows which value an error holds. A wrong argument type, an unknown handle and a refused 128
// give the argument back, while a refused 22 holds void. The static_casts check nothing, so the
// calls must be ones that answer with an exception.
TEST(VYRMethodInvoker, ErrorValuesCarryTheirValue) {
  const IRefPtr<TranslationTree> tree = FixtureTree();
  XLVYR::VYRMethodInvoker invoker;
  RegisteredMemoryBlob blob(4096);
  // Being signed, -4 is the wrong type for method 129. The same object is passed to all five calls
  // and compared afterwards, so none of them may change it.
  auto* signedArg = new (&blob) SignedType(&blob, -4);
  auto* wrong = static_cast<ExceptionType*>(
      XLVYR::VYRMethodInvoker::Dispatch(invoker, 0x10, tree, 129, signedArg));
  EXPECT_TRUE(wrong->value()->isEqual(*signedArg));
  auto* unknown = static_cast<ExceptionType*>(
      XLVYR::VYRMethodInvoker::Dispatch(invoker, 0x4321, tree, 1, signedArg));
  EXPECT_TRUE(unknown->value()->isEqual(*signedArg));
  auto* refused = static_cast<ExceptionType*>(
      XLVYR::VYRMethodInvoker::Dispatch(invoker, 0x10, tree, 22, signedArg));
  EXPECT_TRUE(refused->value()->isKind(DUQKind::VoidType));
  auto* label = static_cast<ExceptionType*>(
      XLVYR::VYRMethodInvoker::Dispatch(invoker, 0x10, tree, 128, signedArg));
  EXPECT_TRUE(label->value()->isEqual(*signedArg));
  // A three-character name is four characters with its zero.
  auto* name = dynamic_cast<CharArrayBase*>(
      XLVYR::VYRMethodInvoker::Dispatch(invoker, 0x12, tree, 2, signedArg));
  ASSERT_NE(nullptr, name);
  EXPECT_EQ(4u, name->count());
}

// Method 130 lists pairs of method number and level, and method 129 must agree with it: 0x11 lists
// {21, 3} here and answers 3u for 21 in the table above.
TEST(VYRMethodInvoker, SecurityLevelLists) {
  const IRefPtr<TranslationTree> tree = FixtureTree();
  XLVYR::VYRMethodInvoker invoker;
  struct Case {
    uint32_t handle;
    std::vector<std::pair<uint32_t, uint32_t>> levels;
  } cases[] = {
      {0x10, {{22, 1}, {128, 1}}},
      {0x11, {{21, 3}}},  // its own table
      {0x12, {{22, 1}, {128, 1}, {500, 1}, {501, 1}}},
      {0x100, {{128, 1}, {1001, 1}}},
      {0x200, {{128, 1}, {1500, 1}, {1501, 1}}},
  };
  for (const auto& c : cases) {
    RegisteredMemoryBlob blob(4096);
    DUQType* answer = XLVYR::VYRMethodInvoker::Dispatch(invoker, c.handle, tree, 130,
                                                        new (&blob) VoidType(&blob));
    // The dynamic_cast turns an error answer into null, so a handle that answers E5, as 0x01 does
    // for this method, would fail on the next line with its number instead of being read as an
    // array.
    auto* array = dynamic_cast<DUQStrucArray<MethodSecurityType>*>(answer);
    ASSERT_NE(nullptr, array) << c.handle;
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (int32_t i = 0; i < array->count(); ++i) {
      auto* m = static_cast<MethodSecurityType*>(array->at(static_cast<uint32_t>(i)));
      got.emplace_back(m->methodId()->value(), m->level()->value());
    }
    // Vector equality also compares the order, so the pairs must come in the order written in the
    // cases.
    EXPECT_EQ(c.levels, got) << c.handle;
  }
}

// Checks only the kind of the lists, not their contents. An error answer has another kind and
// fails. Method 1002 belongs to the handle: 0x200 answers it with a list, while 0x100 answers E5
// in the table above.
TEST(VYRMethodInvoker, ModuleLists) {
  const IRefPtr<TranslationTree> tree = FixtureTree();
  XLVYR::VYRMethodInvoker invoker;
  RegisteredMemoryBlob blob(4096);
  DUQType* v = new (&blob) VoidType(&blob);
  EXPECT_TRUE(XLVYR::VYRMethodInvoker::Dispatch(invoker, 0x100, tree, 1000, v)
                  ->isKind(DUQKind::ExtendedHandleArrayType));
  EXPECT_TRUE(XLVYR::VYRMethodInvoker::Dispatch(invoker, 0x100, tree, 1007, v)
                  ->isKind(DUQKind::StringArrayType));
  EXPECT_TRUE(XLVYR::VYRMethodInvoker::Dispatch(invoker, 0x200, tree, 1002, v)
                  ->isKind(DUQKind::UnsignedArrayArrayType));
}

}  // namespace
