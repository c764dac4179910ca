/*
 * Pins down the behaviour of ZRString: shared representations that are copied before a write,
 * capacity rounding, range checks, searching, comparing, hashing and stream input and output.
 * Sharing cannot be seen in the text itself, so the tests look at it through SharesWith, IsShared
 * and Capacity. Two threaded tests exercise the reference count and the moment at which a sole
 * owner may write in place. CheckedAt and ZRStringTokenizer are covered at the end.
 */
#include "tools/zrstring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

#include "tools/zrxmsg.h"

namespace {

TEST(ZRString, EmptyStringsShareOneRepresentation) {
  ZRString a, b(static_cast<const char*>(nullptr)), c("");
  EXPECT_TRUE(a.SharesWith(b));
  EXPECT_TRUE(a.SharesWith(c));
  EXPECT_TRUE(a.SharesWith(EmptyString()));
  EXPECT_EQ(0u, a.Length());
  EXPECT_STREQ("", a.Data());
  const ZRString sum = a + c;
  // A concatenation gets a buffer of its own even when both sides are empty, and that buffer has
  // the smallest rounded capacity, 15.
  EXPECT_FALSE(sum.SharesWith(a));
  EXPECT_EQ(0u, sum.Length());
  EXPECT_EQ(15u, sum.Capacity());
}

// A string built from text gets exactly the room it needs, while one that grows is rounded up to a
// multiple of 16 less one: 4 characters give 15, 20 give 31 and, further down, 41 give 47.
TEST(ZRString, CapacityRules) {
  EXPECT_EQ(5u, ZRString("hello").Capacity());                         // exact
  EXPECT_EQ(31u, (ZRString("0123456789") + "0123456789").Capacity());  // rounded
  ZRString s("abc");
  s.Append("d");
  EXPECT_EQ(15u, s.Capacity());
}

TEST(ZRString, AppendToSharedLeavesOtherOwnerUnchanged) {
  ZRString a("abc");
  ZRString b(a);
  EXPECT_TRUE(a.IsShared());
  b.Append("def");
  EXPECT_EQ(a, "abc");
  EXPECT_EQ(b, "abcdef");
  // The append moved b to its own buffer and gave up its share of the old one, which leaves a as
  // sole owner.
  EXPECT_FALSE(a.IsShared());
}

TEST(ZRString, ReplaceCases) {
  // A position equal to the length is valid and appends, as in the second row; the last row shows
  // the same on an empty string.
  struct Case {
    const char* start;
    uint32_t pos, count;
    const char* bytes;
    const char* want;
  } cases[] = {
      {"hello world", 6, 5, "there", "hello there"},
      {"hello", 5, 0, "!", "hello!"},
      {"hello", 0, 100, "x", "x"},  // count clamped to what remains
      {"hello", 1, 3, "", "ho"},
      {"", 0, 0, "abc", "abc"},
  };
  for (const auto& c : cases) {
    ZRString s(c.start);
    s.Replace(c.pos, c.count, c.bytes, static_cast<uint32_t>(strlen(c.bytes)));
    EXPECT_EQ(s, c.want) << c.start;
  }
}

TEST(ZRString, ReplaceFromOwnCharactersReallocates) {
  ZRString s("abcdef");
  s.Append("0123456789");  // capacity 31, sole owner
  // The source lies inside the buffer being changed, so an edit in place could overwrite
  // characters before they are read. Here "def" at offset 3 replaces "ab", which gives "def"
  // followed by the untouched "cdef0123456789".
  s.Replace(0, 2, s.Data() + 3, 3);
  EXPECT_EQ(s, "defcdef0123456789");
}

TEST(ZRString, ReplaceWithTooMuchSpareCapacityReallocates) {
  ZRString s(std::string(40, 'x'));
  s.Append("y");  // capacity 47
  ASSERT_EQ(47u, s.Capacity());
  s.Remove(0, 30);  // 11 left: 36 spare is more than 15
  EXPECT_EQ(15u, s.Capacity());
  EXPECT_EQ(s, "xxxxxxxxxxy");
}

TEST(ZRString, OutOfRangePositionsAreErrorsNotWrites) {
  ZRString s("abc");
  // The length is 3, so position 3 would still be an append and 4 is the first that must throw.
  EXPECT_THROW(s.Replace(4, 0, "x", 1), ZRXmsg);
  // In 32 bits 0xFFFFFFFF + 1 wraps to 0, so a check on the sum of position and count would let
  // this through.
  EXPECT_THROW(s.Replace(0xFFFFFFFF, 1, "x", 1), ZRXmsg);
  // Indexing is stricter than Replace: a position equal to the length is already an error.
  EXPECT_THROW(s[3], ZRXmsg);
  EXPECT_THROW(s[0xFFFFFFFF], ZRXmsg);
  EXPECT_EQ(s, "abc");
  try {
    s[7];
  } catch (const ZRXmsg& e) {
    EXPECT_NE(-1, e.Message().Index("index"));
  }
}

TEST(ZRString, Index) {
  ZRString s("Hello hello");
  // The text has 11 characters. An empty pattern matches at its start position, 4 in the third
  // row, but not at 12, beyond the end. From position 10 a single character is left, too few for
  // "lo".
  struct Case {
    const char* pattern;
    uint32_t start;
    bool ignoreCase;
    int32_t want;
  } cases[] = {
      {"hello", 0, false, 6}, {"hello", 0, true, 0}, {"", 4, false, 4},
      {"lo", 10, false, -1},  {"o", 11, false, -1},  {"x", 0xFFFFFFFF, false, -1},
      {"", 12, false, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, s.Index(c.pattern, c.start, c.ignoreCase));
  EXPECT_EQ(-1, s.Index("lo", 0xFFFFFFFE, 2, false));  // start + length wraps 32 bits
  EXPECT_TRUE(s.Contains("o h"));
  // The letter occurs at 4, 7 would be an 'e', and 10 is the last place.
  EXPECT_EQ(10, s.Last('o'));
  EXPECT_EQ(-1, s.Last('z'));
}

TEST(ZRString, Compare) {
  ZRString abc("abc");
  EXPECT_EQ(-1, abc.CompareTo("abcd"));
  EXPECT_EQ(1, abc.CompareTo("ab"));
  EXPECT_EQ(0, abc.CompareTo("abc"));
  EXPECT_EQ(0, abc.CompareTo("ABC", true));
  // Byte 0xE9 is 233 unsigned and -23 signed, while 'a' is 97, so the two overloads order the same
  // pair in opposite ways. Sorting code must not mix them.
  EXPECT_EQ(-1, ZRString("a").CompareTo(ZRString("\xE9")));  // unsigned for two strings
  EXPECT_EQ(1, ZRString("a").CompareTo("\xE9"));             // signed against a C string
  EXPECT_TRUE(abc == "abc");
  EXPECT_FALSE(abc == "ab");
  // The string holds three bytes with a zero in the middle. Comparing just up to the first zero
  // would wrongly find it equal to "a".
  EXPECT_FALSE(ZRString::FromBytes(3, "a\0b") == "a");
  EXPECT_TRUE(abc != "abcd");
}

// The length seeds the hash, which is why an empty string gives 0. Worked out, the other two
// results are 0xFFFFFFDF for the single byte and 0x646362E1 for "abcd".
TEST(ZRString, Hash) {
  EXPECT_EQ(0u, ZRString().Hash());
  // One byte 0xFF is widened as -1: all 32 bits are ORed in.
  EXPECT_EQ(((1u << 5) | (1u >> 27)) ^ 0xFFFFFFFFu, ZRString("\xFF").Hash());
  // "abcd" is one little-endian word after h = 4 rotated by 5.
  EXPECT_EQ((4u << 5) ^ 0x64636261u, ZRString("abcd").Hash());
}

// Unlike Replace, a start beyond the end does not throw but yields an empty string, and a count
// that is too large is cut: 100 from position 4 gives the last two characters.
TEST(ZRString, SubString) {
  ZRString s("abcdef");
  EXPECT_EQ(s.SubString(2, 3), "cde");
  EXPECT_EQ(s.SubString(9, 3), "");
  EXPECT_EQ(s.SubString(4, 100), "ef");
}

TEST(ZRString, CaseChangeCopiesShared) {
  ZRString a("MiXed");
  ZRString b(a);
  // The first conversion meets a shared buffer and has to copy it; the second then finds a as sole
  // owner.
  b.ToUpper();
  a.ToLower();
  EXPECT_EQ(a, "mixed");
  EXPECT_EQ(b, "MIXED");
}

TEST(ZRString, ReadString) {
  std::istringstream in(std::string("ab\0c", 4));
  ZRString s;
  s.ReadString(in);
  EXPECT_EQ(s, "ab");
  // The terminating zero was consumed although it is not part of the string, so the next read
  // starts at the character after it.
  EXPECT_EQ('c', in.peek());

  // Exactly 15 characters fill the initial buffer; the stream ends there.
  std::istringstream full("0123456789abcde");
  s.ReadString(full);
  EXPECT_EQ(s, "0123456789abcde");

  // A hundred characters exceed the initial buffer of 15, so reading must grow it without losing
  // what was already read.
  std::istringstream longer(std::string(100, 'q'));
  s.ReadString(longer);
  EXPECT_EQ(100u, s.Length());

  // A zero byte first: nothing is read, the stream fails and the byte stays unread.
  std::istringstream empty(std::string("\0x", 2));
  // The string still holds the 100 characters from before, and a failed read must empty it.
  s.ReadString(empty);
  EXPECT_EQ(s, "");
  EXPECT_TRUE(empty.fail());
  // The fail state has to be cleared first, because peek on a failed stream returns end-of-file
  // without looking at the next character.
  empty.clear();
  EXPECT_EQ('\0', empty.peek());
}

// Leading blanks are skipped, and the blank that ends the word stays in the stream.
TEST(ZRString, ReadWord) {
  std::istringstream in("  ab cd");
  ZRString w;
  w.ReadWord(in);
  EXPECT_EQ(w, "ab");
  EXPECT_EQ(' ', in.peek());

  std::istringstream narrow("  ab cd");
  // The stream's width limits the word to that many characters, with nothing held back for a
  // terminator: width 1 gives "a".
  narrow.width(1);
  w.ReadWord(narrow);
  EXPECT_EQ(w, "a");
}

TEST(ZRString, WritePadsToWidth) {
  std::ostringstream out;
  out.width(5);
  out << ZRString("ab");
  out << std::left;
  // The width has to be set again since writing a string resets it, which is also why the "|"
  // below comes out without padding.
  out.width(4);
  out << ZRString("c") << "|";
  EXPECT_EQ("   abc   |", out.str());
}

TEST(ZRStringStress, EightThreadsCopyAndDropOneRepresentation) {
  const ZRString shared("a string that every thread copies");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&shared, t] {
      for (int i = 0; i < 20000; ++i) {
        ZRString a(shared);
        ZRString b;
        b = a;
        // Thread t appends once in every hundred rounds, at i = t, t + 100 and so on, which mixes
        // copies made for writing into the plain sharing.
        if (i % 100 == t) b.Append("x");
        ZRString c = std::move(a);
      }
    });
  }
  for (auto& th : threads) th.join();
  // With the threads joined, the count must be back at one owner; a lost update would leave it too
  // high or free the text early.
  EXPECT_FALSE(shared.IsShared());
  EXPECT_EQ(shared, "a string that every thread copies");
}

// A string that decides to write in place must see the characters that another thread read
// before it dropped its copy as read (ThreadSanitizer reports the race otherwise).
TEST(ZRStringConcurrent, WritesInPlaceOnlyAfterOtherOwnersFinishedReading) {
  const std::vector<std::pair<const char*, void (*)(ZRString&)>> writers = {
      {"ToUpper", [](ZRString& s) { s.ToUpper(); }},
      {"ToLower", [](ZRString& s) { s.ToLower(); }},
      {"ReadString", [](ZRString& s) {
         std::istringstream in("fresh");
         s.ReadString(in);
       }}};
  for (const auto& [name, write] : writers) {
    for (int round = 0; round < 50; ++round) {
      ZRString s("Mixed Case Text Longer Than Fifteen");
      std::atomic<int> seen{0};
      // The copy is made in the capture, on this thread and before the reader starts, so the wait
      // for sole ownership cannot succeed before the reader has had its share.
      std::thread reader([copy = ZRString(s), &seen]() mutable {
        int sum = 0;
        for (uint32_t i = 0; i < copy.Length(); ++i) sum += copy.Data()[i];
        seen = sum;
        // Dropping the copy here, not at the end of the thread, is what releases the waiting loop.
        copy = ZRString();
      });
      while (s.IsShared()) std::this_thread::yield();
      // The write must come before the join. Joining first would itself order the reader's
      // accesses before the write and hide a missing synchronisation in the string.
      write(s);
      reader.join();
      EXPECT_NE(0, seen.load()) << name;
    }
  }
}

}  // namespace

#include <vector>

#include "tools/checked_index.h"

namespace {
TEST(CheckedAt, OutOfRangeIsALibraryErrorNotARead) {
  std::vector<int> v{1, 2, 3};
  EXPECT_EQ(3, CheckedAt(v, 2));
  // The result is a reference into the vector, so it can be assigned through.
  CheckedAt(v, 0) = 9;
  EXPECT_EQ(9, v[0]);
  try {
    CheckedAt(v, 3);
    FAIL();
  } catch (const ZRXmsg& e) {
    EXPECT_EQ(e.Message(), "vector index out of range: 3 of 3");
  }
}
}  // namespace

namespace {

TEST(ZRString, CompareSubStringCases) {
  // The range is cut to the text, so 100 from position 6 still compares "world", and a position
  // beyond the end counts as empty text, equal to "".
  struct Case {
    const char* text;
    uint32_t pos, len;
    const char* other;
    int want;
  } cases[] = {
      {"hello world", 6, 5, "world", 0},
      {"hello world", 6, 100, "world", 0},  // clamped
      {"hello world", 6, 3, "world", -1},   // a prefix is less
      {"hello world", 0, 5, "help", -1},
      {"hello", 0, 5, "hell", 1},
      {"hello", 9, 2, "", 0},
      {"a\xE9", 1, 1, "z", 1},  // unsigned bytes
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.want, ZRString(c.text).CompareSubString(c.pos, c.len, c.other))
        << c.text << " " << c.pos << " " << c.len;
}

TEST(ZRString, ReplaceRangeLeavesSharedCopyAlone) {
  ZRString a("prefix:value");
  const ZRString b(a);
  // The first edit has to leave the shared buffer for a new one; the second, with the same length
  // on both sides, works on a string that is no longer shared.
  a.ReplaceRange(0, 7, "");
  EXPECT_EQ(a, "value");
  EXPECT_EQ(b, "prefix:value");
  a.ReplaceRange(0, 1, "V");
  EXPECT_EQ(a, "Value");
}

TEST(ZRStringTokenizer, YieldsNonEmptyTokensInOrder) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"a,b,c", {"a", "b", "c"}}, {",,a,,b,", {"a", "b"}}, {"", {}}, {",,,", {}}, {"one", {"one"}},
  };
  for (const auto& c : cases) {
    // Empty tokens between, before and after separators are skipped, so ",,a,,b," yields just "a"
    // and "b", and ",,," yields nothing.
    ZRStringTokenizer t(c.text, ',');
    std::vector<std::string> got;
    ZRString token;
    while (t.Next(token)) got.push_back(token.Str());
    EXPECT_EQ(c.tokens, got) << c.text;
    // Asking again after the end must keep returning false instead of starting over.
    EXPECT_FALSE(t.Next(token));
  }
}

}  // namespace
