// A detached recordset: every row of a query, read into memory before the connection closed,
// with its columns by index and by name (SQLite's column names, matched without regard to
// case) and a cursor that moves forward from the first row.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/variant.h"

namespace Platform {

// ADO's texts for a name that no column has and for a cursor that is past the last row.
constexpr HRESULT kHrItemNotFound = static_cast<HRESULT>(0x800A0CC1);
constexpr HRESULT kHrNoCurrentRecord = static_cast<HRESULT>(0x800A0BCD);
inline constexpr const char16_t* kItemNotFoundText =
    u"Item cannot be found in the collection corresponding to the requested name or ordinal.";
inline constexpr const char16_t* kNoCurrentRecordText =
    u"Either BOF or EOF is True, or the current record has been deleted. Requested operation "
    u"requires a current record.";

class Recordset {
 public:
  Recordset() = default;  // no columns and no rows: at its end
  Recordset(std::vector<std::string> names, std::vector<Variant> cells);

  size_t ColumnCount() const { return mNames.size(); }
  const std::string& ColumnName(size_t index) const;  // ComError kHrItemNotFound when out of range
  size_t ColumnIndex(std::string_view name) const;    // ComError kHrItemNotFound when unknown

  size_t RecordCount() const { return mNames.empty() ? 0 : mCells.size() / mNames.size(); }
  bool IsEOF() const { return mRow >= RecordCount(); }
  void MoveFirst() { mRow = 0; }
  void MoveNext();  // ComError kHrNoCurrentRecord at the end

  // Fields of the current row; ComError kHrNoCurrentRecord at the end.
  const Variant& Field(size_t index) const;

  // Wipes every value of the column (Variant::Wipe): for columns that may carry secrets.
  void WipeColumn(size_t index);
  const Variant& Field(std::string_view name) const { return Field(ColumnIndex(name)); }

 private:
  std::vector<std::string> mNames;
  std::vector<Variant> mCells;  // row after row
  size_t mRow = 0;
};

}  // namespace Platform
