/*
 * Checks the database layer: Variant conversions, SqlConnection and Recordset on real SQLite
 * files, and the default password decoder. The SqlFile fixture writes each database through its
 * own SQLite handle, while the code under test reads the same file through SqlConnection. As that
 * writer stays open between calls, a test can leave a transaction pending and watch what a reader
 * sees. Errors are compared by their text, which ErrorOf takes from the ComError.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <optional>
#include <string>
#include <thread>

#include "../bounded_call.h"
#include "platform/codepage.h"
#include "platform/password_decoder.h"
#include "platform/recordset.h"
#include "platform/sql_connection.h"
#include "platform/variant.h"

namespace {

using Platform::ComError;
using Platform::Variant;

// Runs the call and returns the description of the ComError it raises, or "no failure" if it
// returns. Other exceptions pass through and fail the test, so a wrong exception type is noticed
// too.
std::u16string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ComError& e) {
    return e.Description();
  }
  return u"no failure";
}

TEST(Variant, ConversionTable) {
  enum To { Int64, Int32, Int16, Bool, Double, Text };
  struct Case {
    Variant value;
    To to;
    // A row has either an expected text or an error; the error is looked at only when this is
    // empty.
    std::optional<std::string> expected;  // none: raises
    std::u16string error = u"";
  };
  // Rounding comes before the range check: -2147483648.4 becomes -2147483648 and still fits Int32,
  // while 2147483648 does not. Empty text, null and an unset value are type mismatches and do not
  // become zero.
  const Case cases[] = {
      {Variant::Text("12"), Int32, "12"},
      {Variant::Text(" -7 "), Int32, "-7"},
      {Variant::Text("2.5"), Int32, "2"},  // halves round to even
      {Variant::Text("3.5"), Int32, "4"},
      {Variant::Text("12abc"), Int32, std::nullopt, Platform::kTypeMismatchText},
      {Variant::Text(""), Int32, std::nullopt, Platform::kTypeMismatchText},
      {Variant::Null(), Int32, std::nullopt, Platform::kTypeMismatchText},
      {Variant(), Int32, std::nullopt, Platform::kTypeMismatchText},
      {Variant::Bytes({1}), Int32, std::nullopt, Platform::kTypeMismatchText},
      {Variant::Integer(2147483647), Int32, "2147483647"},
      {Variant::Integer(2147483648LL), Int32, std::nullopt, Platform::kOverflowText},
      {Variant::Double(-2147483648.4), Int32, "-2147483648"},
      {Variant::Double(1e300), Int32, std::nullopt, Platform::kOverflowText},
      {Variant::Text("99999999999999999999"), Int32, std::nullopt, Platform::kOverflowText},
      {Variant::Integer(-32768), Int16, "-32768"},
      {Variant::Integer(32768), Int16, std::nullopt, Platform::kOverflowText},
      {Variant::Text("40000"), Int16, std::nullopt, Platform::kOverflowText},
      {Variant::Integer(1), Bool, "1"},
      {Variant::Integer(0), Bool, "0"},
      {Variant::Integer(-1), Bool, "1"},
      {Variant::Text("True"), Bool, "1"},
      {Variant::Text("false"), Bool, "0"},
      {Variant::Text("0"), Bool, "0"},
      {Variant::Text("yes"), Bool, std::nullopt, Platform::kTypeMismatchText},
      {Variant::Null(), Bool, std::nullopt, Platform::kTypeMismatchText},
      {Variant::Integer(3), Double, "3"},
      {Variant::Text("1.5"), Double, "1.5"},
      {Variant::Text("nan"), Double, std::nullopt, Platform::kTypeMismatchText},
      // Whole numbers beyond 64 bits are doubles; no integer type takes them.
      {Variant::Text("10000000000000000000"), Double, "1e+19"},
      {Variant::Text(" -99999999999999999999"), Double, "-1e+20"},
      {Variant::Text("+1e19"), Double, "1e+19"},
      {Variant::Text("99999999999999999999"), Bool, "1"},
      {Variant::Text("9223372036854775807"), Int64, "9223372036854775807"},
      {Variant::Text("-9223372036854775809"), Int64, std::nullopt, Platform::kOverflowText},
      {Variant::Text("18446744073709551616"), Int64, std::nullopt, Platform::kOverflowText},
      {Variant::Null(), Double, std::nullopt, Platform::kTypeMismatchText},
      {Variant::Integer(9600), Text, "9600"},
      {Variant::Double(0.1), Text, "0.1"},
      {Variant::Text("x"), Text, "x"},
      {Variant::Null(), Text, std::nullopt, Platform::kTypeMismatchText},
      {Variant::Bytes({65}), Text, std::nullopt, Platform::kTypeMismatchText},
  };
  int row = 0;
  for (const Case& c : cases) {
    // The rows have no names, so a failure is traced by its position in the table, counted from 0.
    SCOPED_TRACE(row++);
    // Brings the result of each conversion into text, so that one column of expected values serves
    // them all.
    auto convert = [&c]() -> std::string {
      switch (c.to) {
        case Int64:
          return std::to_string(c.value.ToInt64());
        case Int32:
          return std::to_string(c.value.ToInt32());
        case Int16:
          return std::to_string(c.value.ToInt16());
        case Bool:
          return c.value.ToBool() ? "1" : "0";
        case Double: {
          char t[32];
          // %g keeps six significant digits, so -99999999999999999999 prints as -1e+20 and 3.0 as
          // plain 3.
          std::snprintf(t, sizeof t, "%g", c.value.ToDouble());
          return t;
        }
        case Text:
          return c.value.ToText();
      }
      return "";
    };
    if (c.expected) {
      EXPECT_EQ(convert(), *c.expected);
    } else {
      EXPECT_EQ(ErrorOf([&] { convert(); }), c.error);
    }
  }
  // Bytes come back unchanged, but text is not taken for bytes.
  EXPECT_EQ(Variant::Bytes({1, 2}).ToBytes(), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(ErrorOf([] { Variant::Text("a").ToBytes(); }), Platform::kTypeMismatchText);
}

// A database file in the test's temporary folder, written through SQLite itself.
class SqlFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time on separate files.
    mPath = ::testing::TempDir() + "sql_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db";
    ::unlink(mPath.c_str());
  }
  void TearDown() override {
    // The writer is closed before its files are removed; in WAL mode SQLite keeps the -wal and
    // -shm files beside the database.
    if (mWriter) sqlite3_close(mWriter);
    ::unlink(mPath.c_str());
    ::unlink((mPath + "-wal").c_str());
    ::unlink((mPath + "-shm").c_str());
  }
  // Runs one or more statements on the fixture's writer, opened at the first call and kept until
  // TearDown. A BEGIN without COMMIT therefore stays in force across calls, which the locking
  // tests need. A failed ASSERT here leaves only this method, not the test that called it.
  void Write(const char* sql) {
    if (!mWriter) {
      ASSERT_EQ(SQLITE_OK, sqlite3_open(mPath.c_str(), &mWriter));
    }
    char* error = nullptr;
    const int rc = sqlite3_exec(mWriter, sql, nullptr, nullptr, &error);
    // SQLite owns the message, so it is copied before it is freed; it is null when nothing went
    // wrong.
    const std::string text = error ? error : "";
    sqlite3_free(error);
    ASSERT_EQ(SQLITE_OK, rc) << text;
  }

  std::string mPath;
  // Null until the first Write, so a test can also run without any database file.
  sqlite3* mWriter = nullptr;
};

TEST_F(SqlFile, RecordsetStaysReadableAfterTheConnectionCloses) {
  Write(
      "CREATE TABLE T (ID INTEGER, Name TEXT, Ratio REAL, Stamp BLOB);"
      "INSERT INTO T VALUES (1, 'caf\xC3\xA9', 0.5, X'0102'), (2, NULL, NULL, X'');");
  // Declared outside the block, so the rows outlive the connection and must hold their own copies
  // of the data.
  Platform::Recordset rows;
  {
    Platform::SqlConnection c;
    c.Open(mPath, 5);
    // The columns are a plain one, one with a table prefix, an alias, a blob and an expression, to
    // show which name each of them gets.
    rows = c.Query("SELECT ID, T.Name, Ratio AS R, Stamp, COUNT(*) OVER () FROM T ORDER BY ID");
  }
  ASSERT_EQ(rows.ColumnCount(), 5u);
  EXPECT_EQ(rows.ColumnName(1), "Name");  // SQLite's names: without the table, or the alias
  EXPECT_EQ(rows.ColumnName(2), "R");
  EXPECT_EQ(rows.ColumnName(4), "COUNT(*) OVER ()");
  EXPECT_EQ(rows.RecordCount(), 2u);
  EXPECT_EQ(rows.Field("id").ToInt32(), 1);  // names without regard to case
  EXPECT_EQ(Platform::Utf8ToCp1252(rows.Field("NAME").ToText()), "caf\xE9");
  EXPECT_EQ(rows.Field(2).ToDouble(), 0.5);
  EXPECT_EQ(rows.Field("Stamp").ToBytes(), (std::vector<uint8_t>{1, 2}));
  rows.MoveNext();
  EXPECT_TRUE(rows.Field("Name").IsNull());
  // An empty blob stays a value of kind Bytes and is not turned into null.
  EXPECT_EQ(rows.Field("Stamp").GetKind(), Variant::Kind::Bytes);  // an empty byte array
  EXPECT_TRUE(rows.Field("Stamp").ToBytes().empty());
  // Moving past the second and last row is allowed and gives the end state; reading or moving on
  // from there raises.
  rows.MoveNext();
  EXPECT_TRUE(rows.IsEOF());
  EXPECT_EQ(ErrorOf([&] { rows.Field(size_t{0}); }), Platform::kNoCurrentRecordText);
  EXPECT_EQ(ErrorOf([&] { rows.MoveNext(); }), Platform::kNoCurrentRecordText);
  // A current record is needed again here, or the next two errors would be about the record and
  // not the item.
  rows.MoveFirst();
  EXPECT_EQ(ErrorOf([&] { rows.Field("Missing"); }), Platform::kItemNotFoundText);
  // The five columns have the indexes 0 to 4, so 5 is the first one outside.
  EXPECT_EQ(ErrorOf([&] { rows.Field(size_t{5}); }), Platform::kItemNotFoundText);
  // Index 3 is Stamp. Its value reads as null afterwards, while the other columns keep theirs.
  rows.WipeColumn(3);  // a column that may hold secrets
  EXPECT_TRUE(rows.Field("Stamp").IsNull());
  EXPECT_EQ(rows.Field("ID").ToInt32(), 1);
}

TEST_F(SqlFile, ParametersAreBoundNotPasted) {
  Write("CREATE TABLE T (Name TEXT, N INTEGER, B BLOB); INSERT INTO T VALUES ('a', 1, X'00');");
  Platform::SqlConnection c;
  c.Open(mPath, 5);
  // Pasted between quotes, this text would make the condition true for the row in the table; bound
  // as a parameter it is just a name that no row has.
  const char* hostile = "x' OR '1'='1";
  EXPECT_EQ(c.Query("SELECT * FROM T WHERE Name = ?", {Variant::Text(hostile)}).RecordCount(), 0u);
  // The row is found only if the types are kept as well, since SQLite does not treat a blob as
  // equal to a text.
  EXPECT_EQ(c.Query("SELECT * FROM T WHERE Name = ? AND N = ? AND B = ?",
                    {Variant::Text("a"), Variant::Integer(1), Variant::Bytes({0})})
                .RecordCount(),
            1u);
  EXPECT_TRUE(
      c.Query("SELECT ?, ?", {Variant::Null(), Variant::Double(2.5)}).Field(size_t{0}).IsNull());
  // SQLite itself reads an unbound parameter as NULL, so without this check a forgotten value
  // would change the result silently.
  EXPECT_EQ(ErrorOf([&] { c.Query("SELECT ?", {}); }),
            u"the number of parameters does not match the statement");
  // SQLite compiles just the first statement of a text; the rest is refused here, not dropped
  // unnoticed.
  EXPECT_EQ(ErrorOf([&] { c.Query("SELECT 1; DELETE FROM T"); }),
            u"only one statement can be run at a time");
}

TEST_F(SqlFile, OpensReadOnlyAndNeverCreates) {
  Platform::SqlConnection c;
  EXPECT_EQ(ErrorOf([&] { c.Open(mPath, 1); }), u"unable to open database file");
  EXPECT_NE(0, ::access(mPath.c_str(), F_OK)) << "the file was created";
  EXPECT_FALSE(c.IsOpen());
  EXPECT_EQ(ErrorOf([&] { c.Open("", 1); }), u"no database file is named");
  // The mode in a URI cannot ask for more than the read-only access with which the file is opened.
  EXPECT_EQ(ErrorOf([&] { c.Open("file:" + mPath + "?mode=rwc", 1); }),
            u"access mode not allowed: rwc");
  EXPECT_NE(0, ::access(mPath.c_str(), F_OK));

  Write("CREATE TABLE T (N INTEGER);");
  // Cut at its NUL, the name would open this very file: it is refused instead.
  EXPECT_EQ(ErrorOf([&] { c.Open(mPath + std::string("\0.other", 7), 1); }),
            u"the database name holds a NUL character");
  EXPECT_FALSE(c.IsOpen());
  // The failed attempts above leave the object closed but fit for another Open.
  c.Open("file:" + mPath, 1);
  EXPECT_EQ(ErrorOf([&] { c.Query("INSERT INTO T VALUES (1)"); }),
            u"attempt to write a readonly database");
  EXPECT_EQ(ErrorOf([&] { c.Query("SELEC 1"); }), u"near \"SELEC\": syntax error");
  // The count of 0 shows both that the refused insert wrote nothing and that a failed statement
  // does not spoil the connection.
  EXPECT_EQ(c.Query("SELECT COUNT(*) FROM T").Field(size_t{0}).ToInt32(), 0);  // still usable
  c.Close();
  EXPECT_EQ(ErrorOf([&] { c.Query("SELECT 1"); }),
            u"Operation is not allowed when the object is closed.");
}

// What the connection string names, also through a "file:" URI, must be a regular file before
// SQLite opens it: SQLite's own open would wait for a FIFO's writer for ever.
TEST_F(SqlFile, SpecialFilesAreRefusedBeforeSqliteOpensThem) {
  const std::string fifo = mPath + ".fifo";
  const std::string dir = mPath + ".dir";
  // Nobody opens this FIFO for writing, so a plain open for reading would block.
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  ASSERT_EQ(0, ::mkdir(dir.c_str(), 0700));
  std::string escaped;  // the FIFO's path with every '/' as %2F
  // SQLite decodes %2F in a URI, so the check must decode it as well to look at the same file.
  for (char c : fifo) escaped += c == '/' ? std::string("%2F") : std::string(1, c);
  // The error is searched for as a part of the message. Rows with a plain path give the whole
  // text, the URI rows only the reason.
  const struct {
    std::string connection;
    std::u16string error;
  } cases[] = {
      {fifo, u"database file '" + Platform::Utf8ToUtf16(fifo) + u"': not a regular file"},
      {"file:" + fifo + "?mode=ro", u"not a regular file"},
      {"file://localhost" + fifo, u"not a regular file"},
      {"file:" + escaped + "#x", u"not a regular file"},
      {"/dev/zero", u"database file '/dev/zero': not a regular file"},
      {dir, u"database file '" + Platform::Utf8ToUtf16(dir) + u"': is a directory"},
      {"file:" + dir, u"is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connection);
    // The open runs under a time limit, so a blocked one comes back as an empty result and does
    // not hang the test run.
    const auto error = bounded_call::Within(
        [&c] {
          Platform::SqlConnection connection;
          return ErrorOf([&] { connection.Open(c.connection, 1); });
        },
        fifo);
    ASSERT_TRUE(error) << "the open blocked";
    EXPECT_NE(std::u16string::npos, error->find(c.error)) << Platform::Utf16ToUtf8(*error);
  }
  // In-memory databases have no file to look at.
  Platform::SqlConnection memory;
  // The three forms are opened on one object without a Close between them, so Open must also
  // accept a connection that is already open.
  memory.Open(":memory:", 1);
  memory.Open("file::memory:", 1);
  memory.Open("file:anything?mode=memory", 1);
  EXPECT_TRUE(memory.IsOpen());
  ::unlink(fifo.c_str());
  ::rmdir(dir.c_str());
}

TEST_F(SqlFile, AWriterInWalModeDoesNotStopAReader) {
  // Leaves the second insert uncommitted. The journal mode is set first because SQLite cannot
  // switch to WAL inside a transaction.
  Write(
      "PRAGMA journal_mode=WAL; CREATE TABLE T (N INTEGER); INSERT INTO T VALUES (1);"
      "BEGIN IMMEDIATE; INSERT INTO T VALUES (2);");
  Platform::SqlConnection c;
  c.Open(mPath, 1);
  // The reader sees the last committed state, one row, and does not wait for the writer.
  EXPECT_EQ(c.Query("SELECT COUNT(*) FROM T").Field(size_t{0}).ToInt32(), 1);
  Write("COMMIT;");
  // The second row shows up only if the first query has ended its read transaction; an open one
  // would keep the old view.
  EXPECT_EQ(c.Query("SELECT COUNT(*) FROM T").Field(size_t{0}).ToInt32(), 2);
}

// A writer that holds the whole file (no WAL) makes a reader wait, up to its timeout, instead
// of failing at once.
TEST_F(SqlFile, AReaderWaitsForAnExclusiveWriterUpToItsTimeout) {
  // The exclusive transaction stays open after this call, and in the default journal mode it keeps
  // readers out.
  Write("CREATE TABLE T (N INTEGER); INSERT INTO T VALUES (1); BEGIN EXCLUSIVE;");
  Write("INSERT INTO T VALUES (2);");
  Platform::SqlConnection impatient, patient;
  // Opening succeeds in spite of the lock, which is met only by the first query. With a timeout of
  // 0 that query fails at once.
  impatient.Open(mPath, 0);
  EXPECT_EQ(ErrorOf([&] { impatient.Query("SELECT COUNT(*) FROM T"); }), u"database is locked");
  patient.Open(mPath, 30);
  // The main thread leaves the fixture's writer alone until the join, so the handle is not used by
  // two threads at once.
  std::thread writer([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Write("COMMIT;");
  });
  // The count of 2 includes the row committed by the thread, so the query waited and then read the
  // new state.
  EXPECT_EQ(patient.Query("SELECT COUNT(*) FROM T").Field(size_t{0}).ToInt32(), 2);
  writer.join();
}

TEST(PasswordDecoder, DefaultPassesTheStoredBytesThrough) {
  // The default has to be registered before a decoder can be created under its ProgID.
  Platform::EnsureDefaultPasswordDecoder();
  auto decoder =
      Platform::CreateComponentAs<Platform::PasswordDecoder>(Platform::kPasswordDecoderProgId);
  struct Case {
    Variant stored;
    std::string usable;
  };
  // Bytes pass unchanged, even with a zero inside. Text goes from UTF-8 to code page 1252, so C3
  // A9 becomes the single byte E9. Null gives an empty password and a number its decimal digits.
  const Case cases[] = {{Variant::Bytes({'p', 0, 'w'}), std::string("p\0w", 3)},
                        {Variant::Text("s\xC3\xA9"), "s\xE9"},
                        {Variant::Null(), ""},
                        {Variant::Integer(1234), "1234"}};
  for (const Case& c : cases) {
    // Filled beforehand to show that Decode replaces the old content, also when the stored value
    // is null.
    Platform::SecureText usable("old");
    EXPECT_EQ(decoder->Decode("{id}", "1", c.stored, usable), 0);
    EXPECT_EQ(usable.View(), c.usable);
  }
  EXPECT_EQ(Platform::PasswordDecoderIdentifier().size(), 38u);
}

}  // namespace
