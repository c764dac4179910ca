/*
 * Opens a SQLite database read-only and turns each query into a complete recordset. Opening works
 * out which file the connection string names, probes it without blocking, then lets SQLite open it
 * and sets the busy timeout. A query prepares one statement, checks the leftover text and the
 * parameter count, binds, and steps to the end, so no cursor outlives the call. Failures leave as
 * ComError exceptions, so handles and statements are released before or while one is thrown.
 */
#include "platform/sql_connection.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>

#include "platform/codepage.h"
#include "platform/regular_file.h"

namespace Platform {

namespace {

[[noreturn]] void FailWith(const char* text) {
  throw ComError(kHrFail, Utf8ToUtf16(text ? text : "unknown error"));
}

Variant ColumnValue(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return Variant::Integer(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
      return Variant::Double(sqlite3_column_double(statement, column));
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      // The length is asked for after the text, so it counts the bytes of the UTF-8 form just
      // fetched; a NUL inside the value does not cut it.
      return Variant::Text(std::string_view(
          text ? text : "", static_cast<size_t>(sqlite3_column_bytes(statement, column))));
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(statement, column));
      const auto size = static_cast<size_t>(sqlite3_column_bytes(statement, column));
      // SQLite gives a null pointer for a blob of length zero, which becomes an empty byte value
      // and not Null.
      return Variant::Bytes(bytes ? std::vector<uint8_t>(bytes, bytes + size)
                                  : std::vector<uint8_t>());
    }
    default:
      return Variant::Null();
  }
}

// index counts from 1. The SQLite result code goes back to the caller, which raises the error; a
// kind without a case of its own is bound as NULL.
int Bind(sqlite3_stmt* statement, int index, const Variant& value) {
  switch (value.GetKind()) {
    case Variant::Kind::Integer:
      return sqlite3_bind_int64(statement, index, value.ToInt64());
    case Variant::Kind::Double:
      return sqlite3_bind_double(statement, index, value.ToDouble());
    case Variant::Kind::Text: {
      const std::string text = value.ToText();
      // SQLITE_TRANSIENT makes SQLite take its own copy: text is gone when this function returns,
      // long before the statement is stepped.
      return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
    }
    case Variant::Kind::Bytes: {
      const auto& bytes = value.ToBytes();
      return sqlite3_bind_blob64(statement, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
    }
    default:
      return sqlite3_bind_null(statement, index);
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The file SQLite would open for the connection string, as SQLite reads a "file:" URI (an
// authority of "localhost" or none, the path up to '?' or '#', %XX escapes); none for an
// in-memory database. An authority SQLite refuses is left to SQLite to refuse.
std::optional<std::string> DatabaseFilePath(const std::string& connection) {
  if (connection == ":memory:") return std::nullopt;
  if (connection.rfind("file:", 0) != 0) return connection;
  std::string_view rest = std::string_view(connection).substr(5);
  if (rest.substr(0, 2) == "//") {
    const size_t slash = rest.find('/', 2);
    if (slash == std::string_view::npos) return std::nullopt;
    // "//localhost/a/b.db" has its next slash at 11, which leaves "/a/b.db".
    rest.remove_prefix(slash);
  }
  const size_t end = rest.find_first_of("?#");
  const std::string_view query =
      end == std::string_view::npos ? std::string_view() : rest.substr(end);
  rest = rest.substr(0, end);
  for (size_t at = query.find("mode=memory"); at != std::string_view::npos;
       at = query.find("mode=memory", at + 1)) {
    // The query text keeps its leading '?' or '#', so a match is never at 0 and this index is
    // valid.
    const char before = query[at - 1];
    // 11 is the length of "mode=memory"; the checks at both ends keep "?mode=memoryx" or
    // "?xmode=memory" from counting as a match.
    const size_t after = at + 11;
    if ((before == '?' || before == '&') &&
        (after == query.size() || query[after] == '&' || query[after] == '#'))
      return std::nullopt;
  }
  std::string path;
  for (size_t k = 0; k < rest.size(); ++k) {
    // "%20" gives 2 * 16 + 0 = 32, a space. A '%' without two hex digits after it stays in the
    // path as it is.
    if (rest[k] == '%' && k + 2 < rest.size() && HexDigit(rest[k + 1]) >= 0 &&
        HexDigit(rest[k + 2]) >= 0) {
      path += static_cast<char>(HexDigit(rest[k + 1]) * 16 + HexDigit(rest[k + 2]));
      k += 2;
    } else {
      path += rest[k];
    }
  }
  if (path.empty() || path == ":memory:") return std::nullopt;
  return path;
}

// SQLite opens its file blocking: a FIFO there would stop the opening thread for ever, and a
// directory only gives "disk I/O error" later. A missing file is left to SQLite to report.
void CheckDatabaseFile(const std::string& connection) {
  const std::optional<std::string> path = DatabaseFilePath(connection);
  if (!path) return;
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) return;
  // Preset for the directory case, which skips the open; otherwise OpenRegularFile supplies the
  // reason.
  std::string reason = "is a directory";
  if (!S_ISDIR(st.st_mode)) {
    const int fd = OpenRegularFile(*path, O_RDONLY, reason);
    if (fd >= 0) {
      ::close(fd);
      return;
    }
  }
  FailWith(("database file '" + *path + "': " + reason).c_str());
}

// Finalises the statement on every way out of Query, exceptions included; finalising a null
// statement does nothing.
struct StatementGuard {
  sqlite3_stmt* statement = nullptr;
  ~StatementGuard() { sqlite3_finalize(statement); }
};

}  // namespace

SqlConnection::~SqlConnection() {
  Close();
}

void SqlConnection::Open(const std::string& connectionString, int32_t timeoutSeconds) {
  // Closing first means that an Open that fails leaves the connection closed, not on the former
  // database.
  Close();
  // SQLite would open a private temporary database for an empty name.
  if (connectionString.empty()) FailWith("no database file is named");
  // SQLite would take the name only up to the NUL: another file than the one named.
  if (connectionString.find('\0') != std::string::npos) {
    FailWith("the database name holds a NUL character");
  }
  CheckDatabaseFile(connectionString);
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(connectionString.c_str(), &db,
                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  if (rc != SQLITE_OK) {
    // The message belongs to the handle, so it is copied before the close. SQLite can hand back a
    // handle even when opening fails, and that one must be closed too.
    const std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    FailWith(text.c_str());
  }
  // Widened before multiplying: 3000000 seconds are 3000000000 ms, more than an int holds, and are
  // capped below. Zero or less gives 0, with which a locked database fails at once.
  const int64_t ms = timeoutSeconds > 0 ? int64_t{timeoutSeconds} * 1000 : 0;
  sqlite3_busy_timeout(db,
                       static_cast<int>(std::min<int64_t>(ms, std::numeric_limits<int>::max())));
  mDb = db;
}

void SqlConnection::Close() {
  if (mDb) sqlite3_close_v2(mDb);
  mDb = nullptr;
}

// To be called straight after the failing SQLite call, since a later call on the same connection
// can replace the message.
void SqlConnection::Fail() const {
  FailWith(mDb ? sqlite3_errmsg(mDb) : "the connection is closed");
}

Recordset SqlConnection::Query(std::string_view sql, const std::vector<Variant>& parameters) {
  if (!mDb) throw ComError(kHrFail, u"Operation is not allowed when the object is closed.");
  StatementGuard guard;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(mDb, sql.data(), static_cast<int>(sql.size()), &guard.statement, &tail) !=
      SQLITE_OK)
    Fail();
  // SQLite prepares blank or comment-only text successfully but yields no statement.
  if (!guard.statement) FailWith("the statement text is empty");
  // tail points just past the first statement. "SELECT 1; " passes, while "SELECT 1; SELECT 2"
  // stops at the second S; a comment after the semicolon is refused as well.
  for (const char* end = sql.data() + sql.size(); tail && tail < end; ++tail) {
    if (*tail != ' ' && *tail != '\t' && *tail != '\n' && *tail != '\r' && *tail != ';')
      FailWith("only one statement can be run at a time");
  }
  // A parameter left unbound would read as NULL without any error, so the counts must agree
  // exactly.
  const int expected = sqlite3_bind_parameter_count(guard.statement);
  if (static_cast<size_t>(expected) != parameters.size())
    FailWith("the number of parameters does not match the statement");
  for (size_t k = 0; k < parameters.size(); ++k)
    if (Bind(guard.statement, static_cast<int>(k + 1), parameters[k]) != SQLITE_OK) Fail();

  const int columns = sqlite3_column_count(guard.statement);
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(columns));
  for (int c = 0; c < columns; ++c) {
    const char* name = sqlite3_column_name(guard.statement, c);
    names.emplace_back(name ? name : "");
  }
  // All rows lie in one flat list, row after row: with 3 columns, column 1 of row 2 (both from 0)
  // is at 2 * 3 + 1 = 7.
  std::vector<Variant> cells;
  for (;;) {
    const int rc = sqlite3_step(guard.statement);
    if (rc == SQLITE_DONE) break;
    // An error midway, such as a lock that outlasts the busy timeout, discards the rows read so
    // far.
    if (rc != SQLITE_ROW) Fail();
    for (int c = 0; c < columns; ++c) cells.push_back(ColumnValue(guard.statement, c));
  }
  return Recordset(std::move(names), std::move(cells));
}

}  // namespace Platform
