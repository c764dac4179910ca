/*
 * Converts between raw text and escaped pieces, and writes the two string forms that the scanner
 * reads. SplitQuotedPieces and JoinQuotedPieces are inverses: joining the pieces of a text
 * restores it exactly.
 */
#include "vyr/tree/dat_text.h"

std::string UnquotePiece(std::string_view piece) {
  std::string out;
  out.reserve(piece.size());
  for (size_t i = 0; i < piece.size(); ++i) {
    char c = piece[i];
    if (c == '\n') throw NotQuotable(std::string(piece));
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash at the very end sees a zero byte here and is refused like an unknown escape.
    char next = i + 1 < piece.size() ? piece[i + 1] : '\0';
    if (next == '\\' || next == '"') {
      out += next;
    } else if (next == 'n') {
      out += '\n';
    } else {
      throw NotQuotable(std::string(piece));
    }
    ++i;
  }
  return out;
}

std::string JoinQuotedPieces(const std::vector<std::string>& pieces) {
  size_t total = 0;
  for (const std::string& p : pieces) total += p.size();
  std::string out;
  out.reserve(total);
  for (const std::string& p : pieces) out += UnquotePiece(p);
  return out;
}

std::vector<std::string> SplitQuotedPieces(std::string_view text) {
  std::vector<std::string> pieces;
  std::string piece;
  auto finish = [&] {
    pieces.push_back(std::move(piece));
    piece.clear();
  };
  for (char c : text) {
    if (c == '"' || c == '\\') {
      piece += '\\';
      piece += c;
    } else if (c == '\n') {
      piece += "\\n";
      finish();
    } else if (c == ' ' || c == '\t') {
      // Measured before the blank is added and with escapes counted double, so a cut piece has at
      // least 62 characters. A long run without blanks is not cut.
      bool full = piece.size() >= 61;
      piece += c;
      if (full) finish();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) finish();
  return pieces;
}

void WriteDatCountedString(std::ostream& os, std::string_view text) {
  os << '<' << std::to_string(text.size()) << '>';
  os.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void WriteDatString(std::ostream& os, std::string_view text) {
  // ReadQuoted would run past a closing quote that follows a backslash.
  if (text.find_first_of("\"\\") != std::string_view::npos) {
    WriteDatCountedString(os, text);
    return;
  }
  os << '"';
  os.write(text.data(), static_cast<std::streamsize>(text.size()));
  os << '"';
}
