// The reader of .dat tree text: a recursive-descent parser over DatScanner that builds a new
// ObjList. Warnings and errors go to a diagnostic stream as lines of the form
// "<message> on line <n>"; a text that is no tree ends in BadDataFile. All state lives in the
// parse itself, so parses on different threads run at once.
#pragma once

#include <iosfwd>
#include <memory>
#include <string_view>

#include "tools/zrxmsg.h"
#include "vyr/tree/objlist.h"

class BadDataFile : public ZRXmsg {
 public:
  explicit BadDataFile(const ZRString& text) : ZRXmsg(text) {}
};

// The revision that the format's revision line is expected to carry.
constexpr uint32_t kDatRevision1005 = 1005;
// The parse stack's depth: it bounds the nesting of object blocks and of values inside values.
// The stack holds the file's own entries, then a fixed number per open object block and per open
// value, so that ten modules nested through their output lists fit and eleven do not.
constexpr uint32_t kDatMaxStackDepth = 150;
constexpr uint32_t kDatFileEntries = 2;
constexpr uint32_t kDatObjectEntries = 14;
constexpr uint32_t kDatValueEntries = 7;

// The tree that the text describes; raises BadDataFile for a text that is not one, and lets
// NotQuotable (a value piece with a bad escape) pass. Nothing is left behind on any failure.
std::unique_ptr<ObjList> ParseDatTree(std::string_view text, std::ostream& diagnostics);
// The same over the whole of a stream.
std::unique_ptr<ObjList> ParseDatTree(std::istream& in, std::ostream& diagnostics);
