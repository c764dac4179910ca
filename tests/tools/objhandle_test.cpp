/*
 * Checks how an object handle with an optional node name is printed, read, compared and hashed.
 * Printing and reading are not mirror images: a handle is printed in hexadecimal but plain digits
 * are read as decimal. Both work on standard streams, so the tests also look at the flags and
 * error state left behind.
 */
#include "tools/objhandle.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(CompleteObjectHandle, Print) {
  struct Case {
    uint32_t handle;
    const char* node;
    const char* want;
  } cases[] = {{6699, "", "0x1a2b"},
               {6699, "NODE1", "0x1a2b@NODE1"},
               {0, "", "0"},
               {0xFFFFFFFF, "n", "0xffffffff@n"}};
  // 6699 is 0x1a2b. Zero prints without a prefix, as standard streams do when showing the base.
  for (const auto& c : cases) {
    std::ostringstream out;
    out << std::dec << 10 << ' ';
    CompleteObjectHandle(c.handle, c.node).Print(out);
    out << ' ' << 10;  // flags restored: decimal again
    EXPECT_EQ(std::string("10 ") + c.want + " 10", out.str());
  }
}

TEST(CompleteObjectHandle, Read) {
  {
    std::istringstream in("4660");
    CompleteObjectHandle h;
    in >> h;
    EXPECT_EQ(4660u, h.Handle());
    EXPECT_TRUE(h.NodeName().IsEmpty());
  }
  {
    std::istringstream in("1234@node7 rest");
    CompleteObjectHandle h;
    in >> h;
    EXPECT_EQ(1234u, h.Handle());
    EXPECT_EQ(h.NodeName(), "node7");
    std::string rest;
    in >> rest;
    EXPECT_EQ("rest", rest);
  }
  {
    std::istringstream in("12@");
    CompleteObjectHandle h;
    in >> h;
    EXPECT_EQ(12u, h.Handle());
    EXPECT_TRUE(h.NodeName().IsEmpty());
    EXPECT_TRUE(in.eof());
    EXPECT_FALSE(in.fail());
  }
  {
    std::istringstream in("zz");
    // Starts at 5 so that the 0 afterwards proves the failed read overwrote the handle.
    CompleteObjectHandle h(5);
    in >> h;
    EXPECT_EQ(0u, h.Handle());
    EXPECT_TRUE(in.fail());
  }
}

TEST(CompleteObjectHandle, EqualityAndHash) {
  CompleteObjectHandle a(10, "A"), b(10, "B"), c(10, "A");
  EXPECT_EQ(a, c);
  EXPECT_NE(a, b);
  EXPECT_NE(CompleteObjectHandleHash(a), CompleteObjectHandleHash(b));
  // 8 ^ 1 is 9, the value the format tests expect of PointerHash(8).
  EXPECT_EQ(8u ^ 1u, CompleteObjectHandleHash(CompleteObjectHandle(8)));
}

}  // namespace
