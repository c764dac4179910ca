/*
 * Checks programs, statements and method invocations, which nest in that order around a single
 * argument value. The first test runs operations that must throw and compares their exact message
 * texts, then copies an empty and a filled program. The second compares such trees by content,
 * also when they live in different arenas.
 */
#include <gtest/gtest.h>

#include "duq_test_util.h"

using namespace duqtest;

TEST(DUQStatement, RefusalsAndChecks) {
  auto arena = NewArena();
  auto other = NewArena();
  MemoryBlob* b = arena.get();
  auto* inv = DUQNew<MethodInvocation>(b, 5, U(b, 7));
  auto* stmt = DUQNew<Statement>(b, 0x102, inv);
  auto* program = DUQNew<Program>(b);
  // The refusals never touch the writer; any storage stands in for one.
  alignas(std::max_align_t) unsigned char storage[256] = {};
  DUQValueWriter& writer = *reinterpret_cast<DUQValueWriter*>(storage);
  // The actions are lambdas so that they throw inside the loop, where the text is caught, and not
  // while the table is being built. The texts are compared whole, including the trailing space in
  // some of them.
  struct Case {
    const char* label;
    std::function<void()> action;
    const char* text;
  } cases[] = {
      {"duplicate invocation", [&] { inv->duplicate(other.get()); },
       "Cant Duplicate MethodInvocation duqstmt "},
      {"duplicate statement", [&] { stmt->duplicate(other.get()); },
       "Cant Duplicate Statement duqstmt "},
      {"write invocation", [&] { inv->writeTo(writer); }, "CantWriteMethodInvocation duqstmt "},
      {"write statement", [&] { stmt->writeTo(writer); }, "CantWriteStatement duqstmt "},
      {"write program", [&] { program->writeTo(writer); }, "CantWriteProgram duqstmt "},
      {"argument elsewhere", [&] { DUQNew<MethodInvocation>(b, 5, U(other.get(), 1)); },
       "DUQType::FromWrongBlob(): inserted into one from a different blob"},
      {"invocation elsewhere", [&] { DUQNew<Statement>(other.get(), 1, inv); },
       "DUQType::FromWrongBlob(): inserted into one from a different blob"},
      {"program takes statements only", [&] { program->append(inv); }, "Invalid Type"},
  };
  for (const Case& c : cases) EXPECT_EQ(ThrownText(c.action), c.text) << c.label;

  // An empty program copies; one that holds a statement cannot.
  DUQType* emptyCopy = program->duplicate(other.get());
  EXPECT_EQ(emptyCopy->typeName(), "Program");
  program->append(stmt);
  // The text names Statement, not Program: the program copies its elements one by one and passes
  // on the first refusal.
  EXPECT_EQ(ThrownText([&] { program->duplicate(other.get()); }),
            "Cant Duplicate Statement duqstmt ");
}

TEST(DUQStatement, Equality) {
  auto arena = NewArena();
  auto other = NewArena();
  // Builds both levels in the same arena, because an argument or invocation from another one is
  // refused.
  auto stmt = [](MemoryBlob* m, uint32_t handle, uint32_t method, DUQType* arg) {
    return DUQNew<Statement>(m, handle, DUQNew<MethodInvocation>(m, method, arg));
  };
  MemoryBlob* a = arena.get();
  MemoryBlob* b = other.get();
  // The argument is an unsigned 7 on one side and a double 7.0 on the other; arguments follow the
  // numeric rule that value counts and class does not.
  EXPECT_TRUE(stmt(a, 1, 5, U(a, 7))->isEqual(*stmt(b, 1, 5, DUQNew<Float64Type>(b, 7.0))));
  // This and the next two checks change one part at a time: handle, method, then argument.
  EXPECT_FALSE(stmt(a, 1, 5, U(a, 7))->isEqual(*stmt(a, 2, 5, U(a, 7))));
  EXPECT_FALSE(stmt(a, 1, 5, U(a, 7))->isEqual(*stmt(a, 1, 6, U(a, 7))));
  EXPECT_FALSE(stmt(a, 1, 5, U(a, 7))->isEqual(*stmt(a, 1, 5, DUQNew<VoidType>(a))));

  auto* p = DUQNew<Program>(a);
  p->append(stmt(a, 1, 5, U(a, 7)));
  auto* q = DUQNew<Program>(b);
  q->append(stmt(b, 1, 5, U(b, 7)));
  EXPECT_TRUE(p->isEqual(*q));
  // The second program now repeats an equal statement, so comparing just the shared leading
  // elements would wrongly succeed.
  q->append(stmt(b, 1, 5, U(b, 7)));
  EXPECT_FALSE(p->isEqual(*q));
}
