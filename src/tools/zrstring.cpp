/*
 * Implements a byte string whose copies share one counted block until one of them changes. A
 * string holds just a pointer to its characters, and the counts are found by stepping back from
 * it. Appends, removals and replacements go through Replace, which writes in place when the block
 * is unshared and fits, and otherwise builds a fresh one. Code that writes directly must first
 * make sure that the block is neither shared nor the static empty one. Lengths are stored, so zero
 * bytes may occur inside the text, and a NUL outside the length ends each block.
 */
#include "tools/zrstring.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <new>
#include <ostream>

#include "tools/zrxmsg.h"

// Representation: the three counts stand immediately before the characters. Counts change
// atomically, so copying and dropping strings never serialises the process.
struct ZRStringRep {
  // Owners beyond the first: 0 for a single string, 2 when three strings share the block.
  std::atomic<uint32_t> extraOwners;
  uint32_t capacity;
  uint32_t length;
  // Start of the character area; Allocate reserves capacity + 1 characters from here, the extra
  // one for the NUL.
  char chars[1];

  static ZRStringRep* Allocate(uint32_t length, uint32_t capacity);
  // Works only for a pointer to the first character of a block; a pointer into the middle would
  // give a false header.
  static ZRStringRep* FromChars(const char* p) {
    return reinterpret_cast<ZRStringRep*>(const_cast<char*>(p) - offsetof(ZRStringRep, chars));
  }
  void AddOwner();
  void Release();
};

namespace {

// The shared empty representation. It is never counted or freed, so strings on many threads
// never contend for it.
ZRStringRep gEmptyRep = {{0}, 0, 0, {0}};

// Rounds up so that the capacity plus its NUL is a multiple of 16: 0 gives 15, 15 stays 15, 16
// gives 31.
constexpr uint32_t Rounded(uint32_t n) {
  return n | 15u;
}

// Capacity limit: the counts are 32-bit and a capacity of N needs N + 1 characters.
constexpr uint64_t kMaxLength = 0xFFFFFFF0u - sizeof(ZRStringRep);

// Takes 64 bits so that callers can pass a sum which would wrap in 32 bits and have it refused
// here.
uint32_t CheckedLength(uint64_t n) {
  if (n > kMaxLength) LibraryError("ZRString: string too long");
  return static_cast<uint32_t>(n);
}

}  // namespace

[[noreturn]] void LibraryError(const char* what) {
  throw ZRXmsg(ZRString(what));
}

ZRStringRep* ZRStringRep::Allocate(uint32_t length, uint32_t capacity) {
  // Only a request without capacity gets the shared block. Allocate(0, 15) returns a private,
  // writable one, which ResetForRead relies on.
  if (length == 0 && capacity == 0) return &gEmptyRep;
  if (capacity < length) capacity = length;
  void* mem = ::operator new (offsetof(ZRStringRep, chars) + size_t{capacity} + 1);
  auto* rep = static_cast<ZRStringRep*>(mem);
  // The memory is raw, so the counter has to be constructed. Apart from the NUL the characters
  // stay unset until the caller fills them.
  new (&rep->extraOwners) std::atomic<uint32_t>(0);
  rep->capacity = capacity;
  rep->length = length;
  rep->chars[length] = '\0';
  return rep;
}

void ZRStringRep::AddOwner() {
  // Relaxed order is enough because the caller already has access through an existing owner, which
  // keeps the block alive.
  if (this != &gEmptyRep) extraOwners.fetch_add(1, std::memory_order_relaxed);
}

void ZRStringRep::Release() {
  if (this == &gEmptyRep) return;
  // fetch_sub returns the earlier value, so 0 means that this was the last owner. The ordering
  // makes the other owners' accesses complete before the block is freed.
  if (extraOwners.fetch_sub(1, std::memory_order_acq_rel) == 0) ::operator delete(this);
}

// Takes over the block's initial ownership without counting, so a block from Allocate must be
// passed here just once.
ZRString::ZRString(ZRStringRep* rep) : mChars(rep->chars) {}

ZRStringRep* ZRString::Rep() const {
  return ZRStringRep::FromChars(mChars);
}

ZRString::ZRString() : mChars(gEmptyRep.chars) {}

ZRString::ZRString(const char* text) : ZRString(std::string_view(text ? text : "")) {}

ZRString::ZRString(std::string_view text) {
  const uint32_t n = CheckedLength(text.size());
  ZRStringRep* rep = ZRStringRep::Allocate(n, n);
  if (n) std::memcpy(rep->chars, text.data(), n);
  mChars = rep->chars;
}

ZRString::ZRString(const ZRSubString& view) {
  uint32_t n = 0;
  const char* src = nullptr;
  // A missing string, a failed search or a start past the end gives an empty result; an extent
  // reaching beyond the end is cut.
  if (view.str && view.start != ZRSubString::kNotFound && view.start <= view.str->Length()) {
    n = std::min(view.extent, view.str->Length() - view.start);
    src = view.str->Data() + view.start;
  }
  ZRStringRep* rep = ZRStringRep::Allocate(n, Rounded(n));
  if (n) std::memcpy(rep->chars, src, n);
  mChars = rep->chars;
}

ZRString::ZRString(const ZRString& other) : mChars(other.mChars) {
  Rep()->AddOwner();
}

ZRString::ZRString(ZRString&& other) noexcept : mChars(other.mChars) {
  // The source is left as a valid empty string, and the block changes hands without touching its
  // counter.
  other.mChars = gEmptyRep.chars;
}

ZRString::~ZRString() {
  Rep()->Release();
}

// Copies zero bytes like any others; bytes may be null when length is 0.
ZRString ZRString::FromBytes(uint32_t length, const void* bytes) {
  ZRStringRep* rep = ZRStringRep::Allocate(length, length);
  if (length) std::memcpy(rep->chars, bytes, length);
  return ZRString(rep);
}

ZRString& ZRString::operator=(const ZRString& other) {
  ZRStringRep* fresh = other.Rep();
  fresh->AddOwner();  // first, so self-assignment is safe
  Rep()->Release();
  mChars = fresh->chars;
  return *this;
}

ZRString& ZRString::operator=(ZRString&& other) noexcept {
  if (this != &other) {
    Rep()->Release();
    mChars = other.mChars;
    other.mChars = gEmptyRep.chars;
  }
  return *this;
}

ZRString& ZRString::operator=(const char* text) {
  // The temporary copies the text before the old block is released, so text may point into this
  // string.
  return *this = ZRString(text);
}

uint32_t ZRString::Length() const {
  return Rep()->length;
}
uint32_t ZRString::Capacity() const {
  return Rep()->capacity;
}
uint32_t ZRString::ExtraOwners() const {
  // Acquire: a caller that finds no other owner may write in place, after every read that the
  // last other owner made before it let go.
  return Rep()->extraOwners.load(std::memory_order_acquire);
}

char ZRString::operator[](uint32_t index) const {
  // The terminating NUL is out of range too: index 3 of "abc" raises.
  if (index >= Length()) {
    throw ZRXmsg(ZRString("ZRString: character index ") + std::to_string(index).c_str() +
                 " out of range for length " + std::to_string(Length()).c_str());
  }
  return mChars[index];
}

int ZRString::CompareTo(const char* text, bool ignoreCase) const {
  if (!text) text = "";
  const uint32_t n = Length();
  for (uint32_t i = 0;; ++i) {
    // The end is judged by the stored length, so a zero byte inside this string makes it greater
    // than a text that ends there.
    if (i == n) return text[i] == '\0' ? 0 : -1;
    if (text[i] == '\0') return 1;
    // Bytes compare as signed here: 0xE9 is -23 and sorts before 'a' (97). The ZRString overload
    // uses memcmp, which compares unsigned and puts it after.
    int a = static_cast<signed char>(mChars[i]);
    int b = static_cast<signed char>(text[i]);
    if (ignoreCase) {
      a = static_cast<signed char>(std::tolower(static_cast<unsigned char>(a)));
      b = static_cast<signed char>(std::tolower(static_cast<unsigned char>(b)));
    }
    if (a != b) return a < b ? -1 : 1;
  }
}

int ZRString::CompareTo(const ZRString& other) const {
  const uint32_t n = Length(), m = other.Length();
  const int c = std::memcmp(mChars, other.mChars, std::min(n, m));
  // memcmp promises only a sign, so the result is brought to -1, 0 or 1. With equal common parts
  // the shorter string is the smaller.
  if (c != 0) return c < 0 ? -1 : 1;
  return n == m ? 0 : (n < m ? -1 : 1);
}

int ZRString::CompareSubString(uint32_t position, uint32_t length, const ZRString& other) const {
  const uint32_t n = Length();
  // Both values are cut to the text, position first so that the subtraction cannot wrap. For
  // "abcdef", position 2 and length 3 compare "cde"; a position past the end compares an empty
  // part.
  if (position > n) position = n;
  if (length > n - position) length = n - position;
  const uint32_t m = other.Length();
  const int c = std::memcmp(mChars + position, other.mChars, std::min(length, m));
  if (c != 0) return c < 0 ? -1 : 1;
  return length == m ? 0 : (length < m ? -1 : 1);
}

int32_t ZRString::Index(const char* pattern, uint32_t patternLength, uint32_t start,
                        bool ignoreCase) const {
  const uint32_t n = Length();
  // Written so that neither side can wrap: start + patternLength may exceed 32 bits.
  if (start > n || patternLength > n - start) return -1;
  // An empty pattern is found at start, even when start equals the length.
  if (patternLength == 0) return static_cast<int32_t>(start);
  // The check above guarantees patternLength <= n, so the bound cannot wrap: length 5 and pattern
  // length 2 try starts up to 3.
  for (uint32_t i = start; i <= n - patternLength; ++i) {
    uint32_t k = 0;
    for (; k < patternLength; ++k) {
      unsigned char a = static_cast<unsigned char>(mChars[i + k]);
      unsigned char b = static_cast<unsigned char>(pattern[k]);
      if (ignoreCase) {
        a = static_cast<unsigned char>(std::tolower(a));
        b = static_cast<unsigned char>(std::tolower(b));
      }
      if (a != b) break;
    }
    if (k == patternLength) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t ZRString::Index(const char* pattern, uint32_t start, bool ignoreCase) const {
  // A null pattern counts as empty and is found at start, so Contains(nullptr) is true.
  if (!pattern) pattern = "";
  return Index(pattern, CheckedLength(std::strlen(pattern)), start, ignoreCase);
}

bool ZRString::Contains(const char* text) const {
  return Index(text, 0, false) != -1;
}

int32_t ZRString::Last(char c) const {
  // strrchr stops at the first zero byte, so characters behind an embedded one are not searched.
  // It would also find the terminator, hence the test for '\0'.
  const char* p = std::strrchr(mChars, c);
  return p && c != '\0' ? static_cast<int32_t>(p - mChars) : -1;
}

// Mixes the length and then four bytes at a time, assembled by shifts so that the value does not
// depend on the machine's byte order. "ab" starts at 2, rotates to 0x40 and is combined with the
// tail 0x6162, giving 0x6122.
uint32_t ZRString::Hash() const {
  const uint32_t n = Length();
  const auto* p = reinterpret_cast<const unsigned char*>(mChars);
  uint32_t h = n;
  auto rot5 = [](uint32_t v) { return (v << 5) | (v >> 27); };
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const uint32_t w = uint32_t{p[i]} | (uint32_t{p[i + 1]} << 8) | (uint32_t{p[i + 2]} << 16) |
                       (uint32_t{p[i + 3]} << 24);
    h = rot5(h) ^ w;
  }
  if (i < n) {
    uint32_t t = 0;
    for (; i < n; ++i) {
      const int32_t b = static_cast<signed char>(p[i]);  // widened as signed, as stored
      // The first leftover byte ends up highest, the reverse of the full words. A byte from 0x80
      // up sets all the higher bits of t as well.
      t = (t << 8) | static_cast<uint32_t>(b);
    }
    h = rot5(h) ^ t;
  }
  return h;
}

// Puts k bytes from b in place of m characters at p. For "hello" with p = 1, m = 3 and "ey", N is
// 4 and T, the tail behind the gap, is 1, which gives "heyo".
ZRString& ZRString::Replace(uint32_t p, uint32_t m, const char* b, uint32_t k) {
  ZRStringRep* rep = Rep();
  const uint32_t L = rep->length;
  if (p > L) {
    throw ZRXmsg(ZRString("ZRString: replace position ") + std::to_string(p).c_str() +
                 " out of range for length " + std::to_string(L).c_str());
  }
  // A count beyond the end means the rest of the string; Remove(position) relies on this by
  // passing the largest value.
  if (m > L - p) m = L - p;
  if (!b) k = 0;
  const uint32_t N = CheckedLength(uint64_t{L} - m + k);
  const uint32_t T = L - p - m;
  // A source within this block could be moved by the memmove before it is copied, so it takes the
  // path that leaves the old block intact.
  const bool inside = b && b >= mChars && b < mChars + rep->capacity + 1;
  // Writing in place needs a sole owner, enough room and at most 15 spare characters. Shrinking a
  // capacity of 31 to 10 would leave 21 spare, so the text moves to a block of 15.
  if (rep != &gEmptyRep && !rep->extraOwners.load(std::memory_order_acquire) &&
      rep->capacity >= N && rep->capacity - N <= 15 && !inside) {
    // The tail moves first because a longer insertion would overwrite it; the ranges may overlap,
    // hence memmove.
    std::memmove(mChars + p + k, mChars + p + m, T);
    if (k) std::memcpy(mChars + p, b, k);
    rep->length = N;
    mChars[N] = '\0';
    return *this;
  }
  ZRStringRep* fresh = ZRStringRep::Allocate(N, Rounded(N));
  std::memcpy(fresh->chars, mChars, p);
  if (k) std::memcpy(fresh->chars + p, b, k);
  std::memcpy(fresh->chars + p + k, mChars + p + m, T);
  // Released only after the copies, since b may point into the old block.
  rep->Release();
  mChars = fresh->chars;
  return *this;
}

ZRString& ZRString::Replace(uint32_t position, uint32_t count, const ZRString& source) {
  // For a string passed to itself this copy also counts as another owner, which sends Replace to a
  // fresh block.
  const ZRString keep(source);  // the source may be this string
  return Replace(position, count, keep.Data(), keep.Length());
}

ZRString& ZRString::Append(const ZRString& s) {
  return Replace(Length(), 0, s);
}
ZRString& ZRString::Append(const char* text) {
  if (!text) return *this;
  return Replace(Length(), 0, text, CheckedLength(std::strlen(text)));
}
ZRString& ZRString::Append(const char* bytes, uint32_t count) {
  return Replace(Length(), 0, bytes, count);
}
ZRString& ZRString::Remove(uint32_t position) {
  return Replace(position, 0xFFFFFFFFu, nullptr, 0);
}
ZRString& ZRString::Remove(uint32_t position, uint32_t count) {
  return Replace(position, count, nullptr, 0);
}

ZRString ZRString::SubString(uint32_t position, uint32_t length) const {
  const uint32_t n = Length();
  if (position > n) position = n;
  if (length > n - position) length = n - position;
  // Copies from the beginning and then drops the front: position 2 and length 3 of "abcdef" give
  // "abcde" and then "cde".
  ZRString result = FromBytes(position + length, mChars);
  result.Remove(0, position);
  return result;
}

void ZRString::ToLower() {
  // A shared block is copied first; otherwise the other strings would change their case too.
  if (IsShared()) *this = FromBytes(Length(), mChars);
  for (uint32_t i = 0, n = Length(); i < n; ++i)
    mChars[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(mChars[i])));
}

void ZRString::ToUpper() {
  if (IsShared()) *this = FromBytes(Length(), mChars);
  for (uint32_t i = 0, n = Length(); i < n; ++i)
    mChars[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(mChars[i])));
}

void ZRString::ResetForRead() {
  ZRStringRep* rep = Rep();
  // Keeps the present block if it may be written to and has room for 15 characters, so repeated
  // reads into one string can reuse it.
  if (rep != &gEmptyRep && !IsShared() && rep->capacity >= 15) {
    rep->length = 0;
    mChars[0] = '\0';
    return;
  }
  // Allocated before the old block is released, so a failed allocation leaves the string as it
  // was.
  ZRStringRep* fresh = ZRStringRep::Allocate(0, 15);
  rep->Release();
  mChars = fresh->chars;
}

// newCapacity must exceed the length for the caller to gain room; Allocate has already placed the
// NUL behind the copied text.
void ZRString::Grow(uint32_t newCapacity) {
  ZRStringRep* rep = Rep();
  ZRStringRep* fresh = ZRStringRep::Allocate(rep->length, newCapacity);
  std::memcpy(fresh->chars, mChars, rep->length);
  rep->Release();
  mChars = fresh->chars;
}

// Reads up to a zero byte, which is consumed but not stored, or to the end of the stream. White
// space is kept.
std::istream& ZRString::ReadString(std::istream& in) {
  ResetForRead();
  for (;;) {
    ZRStringRep* rep = Rep();
    // A full block grows by 16 characters: 15, 31, 47.
    if (rep->capacity == rep->length) Grow(CheckedLength(uint64_t{rep->length} + 16));
    rep = Rep();
    const uint32_t room = rep->capacity - rep->length;
    // get() stores at most room characters and its own NUL, which the block always has room for.
    in.get(mChars + rep->length, static_cast<std::streamsize>(room) + 1, '\0');
    rep->length += static_cast<uint32_t>(in.gcount());
    mChars[rep->length] = '\0';
    if (in.eof()) {
      // The end of the stream ends the text; only an empty read is a failure.
      if (rep->length > 0) in.clear(std::ios::eofbit);
      break;
    }
    // Nothing read: the zero byte came first. The stream stays failed with the byte unread.
    if (in.fail()) break;
    // get() stops both at a zero byte and when the room is used up; peek tells the two apart. In
    // the second case the loop goes round and grows the block.
    if (in.peek() == '\0') {
      in.get();
      break;
    }
    // The peek itself can meet the end of the stream when the text has exactly filled the room.
    if (!in.good()) {
      if (in.eof() && rep->length > 0) in.clear(std::ios::eofbit);
      break;
    }
  }
  return in;
}

std::istream& ZRString::ReadWord(std::istream& in) {
  ResetForRead();
  std::istream::sentry ok(in);  // skips white space
  if (!ok) return in;
  // A positive stream width limits the word's length and is used up by this read; 0 means no
  // limit.
  const std::streamsize limit = in.width();
  in.width(0);
  for (;;) {
    ZRStringRep* rep = Rep();
    // Tested before the next character is taken, so the one after a full word stays in the stream.
    if (limit > 0 && rep->length >= static_cast<uint64_t>(limit)) break;
    const int c = in.get();
    if (!in.good()) break;
    if (std::isspace(c)) {
      // The white space that ends the word is put back for the next read.
      in.unget();
      break;
    }
    if (rep->length == rep->capacity) Grow(CheckedLength(uint64_t{rep->length} + 16));
    rep = Rep();
    mChars[rep->length++] = static_cast<char>(c);
    mChars[rep->length] = '\0';
  }
  return in;
}

std::ostream& ZRString::Write(std::ostream& out, const ZRString& s) {
  std::ostream::sentry ok(out);  // flushes a tied stream
  if (!ok) return out;
  const std::streamsize width = out.width();
  // Width 8 and a text of 5 characters need 3 fill characters. They go behind the text for left
  // adjustment and before it otherwise.
  const std::streamsize fill =
      width > static_cast<std::streamsize>(s.Length()) ? width - s.Length() : 0;
  const bool left = (out.flags() & std::ios::adjustfield) == std::ios::left;
  auto pad = [&] {
    for (std::streamsize i = 0; i < fill; ++i) out.rdbuf()->sputc(out.fill());
  };
  if (!left) pad();
  // Written by length, so embedded zero bytes are output too; a short write marks the stream bad.
  if (out.rdbuf()->sputn(s.Data(), s.Length()) != static_cast<std::streamsize>(s.Length()))
    out.setstate(std::ios::badbit);
  if (left) pad();
  out.width(0);
  if (out.flags() & std::ios::unitbuf) out.flush();
  return out;
}

std::ostream& operator<<(std::ostream& out, const ZRString& s) {
  return ZRString::Write(out, s);
}

namespace {
ZRStringRep* ConcatRep(const char* a, uint32_t n, const char* b, uint32_t m) {
  const uint32_t total = CheckedLength(uint64_t{n} + m);
  // The rounding leaves up to 15 spare characters, so a short append to the result may fit in
  // place.
  ZRStringRep* rep = ZRStringRep::Allocate(total, Rounded(total));
  std::memcpy(rep->chars, a, n);
  std::memcpy(rep->chars + n, b, m);
  return rep;
}
uint32_t CLength(const char* s) {
  return s ? CheckedLength(std::strlen(s)) : 0;
}
}  // namespace

ZRString operator+(const ZRString& a, const ZRString& b) {
  return ZRString(ConcatRep(a.Data(), a.Length(), b.Data(), b.Length()));
}
ZRString operator+(const char* a, const ZRString& b) {
  // A null text is replaced by "" because memcpy needs a valid pointer even for zero bytes.
  return ZRString(ConcatRep(a ? a : "", CLength(a), b.Data(), b.Length()));
}
ZRString operator+(const ZRString& a, const char* b) {
  return ZRString(ConcatRep(a.Data(), a.Length(), b ? b : "", CLength(b)));
}

bool operator==(const ZRString& a, const ZRString& b) {
  // The lengths are compared first, which also keeps memcmp within both texts.
  return a.Length() == b.Length() && std::memcmp(a.Data(), b.Data(), a.Length()) == 0;
}

bool operator==(const ZRString& a, const char* b) {
  if (!b) b = "";
  const uint32_t n = a.Length();
  // The NUL test stops the loop at the end of b even if this string holds a zero byte there, so
  // nothing behind b is read.
  for (uint32_t i = 0; i < n; ++i)
    if (b[i] == '\0' || b[i] != a.Data()[i]) return false;
  return b[n] == '\0';
}

const ZRString& EmptyString() {
  // Never deleted, so the returned reference stays valid during static destruction.
  static const ZRString* const kEmpty = new ZRString();
  return *kEmpty;
}

// Runs of separators are skipped, so "a,,b" gives "a" and "b" with no empty token between them. At
// the end token is left unchanged.
bool ZRStringTokenizer::Next(ZRString& token) {
  const uint32_t n = mText.Length();
  const char* chars = mText.Data();
  while (mPosition < n && chars[mPosition] == mSeparator) ++mPosition;
  if (mPosition == n) return false;
  const uint32_t start = mPosition;
  while (mPosition < n && chars[mPosition] != mSeparator) ++mPosition;
  token = ZRString::FromBytes(mPosition - start, chars + start);
  return true;
}
