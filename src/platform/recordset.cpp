/*
 * Looks up the cells of a table held as one flat row-by-row array; the cursor selects the row, and
 * reading an unknown column or past the last row raises ComError.
 */
#include "platform/recordset.h"

namespace Platform {

namespace {

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    char x = a[k], y = b[k];
    // Only A to Z are folded; other bytes, such as those of accented letters, must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

Recordset::Recordset(std::vector<std::string> names, std::vector<Variant> cells)
    : mNames(std::move(names)), mCells(std::move(cells)) {}

const std::string& Recordset::ColumnName(size_t index) const {
  if (index >= mNames.size()) throw ComError(kHrItemNotFound, kItemNotFoundText);
  return mNames[index];
}

size_t Recordset::ColumnIndex(std::string_view name) const {
  // With equal names the leftmost column wins.
  for (size_t k = 0; k < mNames.size(); ++k)
    if (SameName(mNames[k], name)) return k;
  throw ComError(kHrItemNotFound, kItemNotFoundText);
}

void Recordset::MoveNext() {
  if (IsEOF()) throw ComError(kHrNoCurrentRecord, kNoCurrentRecordText);
  ++mRow;
}

void Recordset::WipeColumn(size_t index) {
  // An unknown column is ignored here, which also keeps the step below from being 0.
  if (index >= mNames.size()) return;
  for (size_t k = index; k < mCells.size(); k += mNames.size()) mCells[k].Wipe();
}

const Variant& Recordset::Field(size_t index) const {
  if (index >= mNames.size()) throw ComError(kHrItemNotFound, kItemNotFoundText);
  if (IsEOF()) throw ComError(kHrNoCurrentRecord, kNoCurrentRecordText);
  // With 3 columns, row 2 and index 1 give cell 2 * 3 + 1 = 7.
  return mCells[mRow * mNames.size() + index];
}

}  // namespace Platform
