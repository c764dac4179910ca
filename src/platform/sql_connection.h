// A connection to the configuration database (SQLite) in the shape of the ADO connection that
// the configuration code uses: opened for a refresh or a query and closed after it, and queries
// that answer detached recordsets. Outside values reach SQL only as bound parameters.
//
// The connection string is a file path or a "file:" URI. The database is opened read-only and
// never created: a missing file fails at once. The timeout becomes the busy timeout, so that a
// writer holding the database does not make a reader fail before the timeout has passed.
// A named file that is not a regular file (a FIFO, a device, a directory) is refused before
// SQLite opens it. Failures are ComError(E_FAIL) carrying SQLite's error text, or that reason,
// as their description.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/recordset.h"
#include "platform/variant.h"

struct sqlite3;

namespace Platform {

class SqlConnection {
 public:
  SqlConnection() = default;
  ~SqlConnection();
  SqlConnection(const SqlConnection&) = delete;
  SqlConnection& operator=(const SqlConnection&) = delete;

  void Open(const std::string& connectionString, int32_t timeoutSeconds);
  void Close();  // also when not open
  bool IsOpen() const { return mDb != nullptr; }

  // Runs one statement with its '?' parameters bound in order and reads every row. A text with
  // a second statement after the first is refused.
  Recordset Query(std::string_view sql, const std::vector<Variant>& parameters = {});

 private:
  [[noreturn]] void Fail() const;

  sqlite3* mDb = nullptr;
};

}  // namespace Platform
