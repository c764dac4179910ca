// The two string forms of .dat text beyond plain quoted strings: counted strings ("<n>" and then
// exactly n characters) and the quoted pieces in which register values and calendar texts are
// carried (backslash escapes for backslash, double quote and line feed).
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// A piece with an escape that the format does not know, or with a raw line feed.
class NotQuotable {
 public:
  explicit NotQuotable(std::string piece) : mPiece(std::move(piece)) {}
  const std::string& Piece() const { return mPiece; }

 private:
  std::string mPiece;
};

// One piece with its escapes resolved; raises NotQuotable.
std::string UnquotePiece(std::string_view piece);
// The pieces in order, each un-escaped, without separator; raises NotQuotable.
std::string JoinQuotedPieces(const std::vector<std::string>& pieces);
// Cuts text into escaped pieces: a line feed ends a piece, and so does a blank or tab that comes
// when the piece already holds 61 or more characters. No piece is empty.
std::vector<std::string> SplitQuotedPieces(std::string_view text);

// "<", the length in decimal, ">" and the text unchanged.
void WriteDatCountedString(std::ostream& os, std::string_view text);
// The text as a double-quoted string when the scanner reads it back unchanged from that form
// (no double quote and no backslash in it), else as a counted string.
void WriteDatString(std::ostream& os, std::string_view text);

// The characters of a node name after the at sign (letters, digits, "_", "-", "."): the scanner
// reads exactly these and the writer writes no name with another, so what is written reads back.
inline bool IsDatNodeChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}
