// Number texts, the user-locale number style, string-stream capture, the hash of 32-bit keys,
// a scoped critical-section guard and an output stream that discards everything.
#pragma once

#include <cstdint>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "platform/critical_section.h"
#include "tools/zrstring.h"

ZRString LongToString(int32_t value);
ZRString ULongToString(uint32_t value);
// Right-aligned to width with '0' (zeros before a minus sign); never cut; width 0: plain.
ZRString ZeroPaddedInt(int32_t width, int32_t value);
// Fixed notation with digits decimals (negative: the locale's default fraction digits). The
// text is produced whole, however long.
ZRString DoubleToString(double value, int32_t digits);

// The user's number style, read once: the separators and grouping from the process's locale
// settings (LC_NUMERIC, LANG; where no locale is chosen, the C/POSIX locale, the English style),
// the leading-zero, negative-order and fraction-digit settings from the user's locale settings
// of the "intl" profile (iLZero, iNegNumber, iDigits; the English style where absent).
struct LocaleNumberFormat {
  std::string decimalSeparator = ".";
  std::string thousandsSeparator = ",";
  int32_t leadingZero = 1;
  int32_t grouping = 3;
  int32_t negativeOrder = 1;  // 0 "(1.1)", 1 "-1.1", 2 "- 1.1", 3 "1.1-", 4 "1.1 -"
  int32_t fractionDigits = 2;
};
const LocaleNumberFormat& UserLocaleNumberFormat();
// Reads the style afresh (UserLocaleNumberFormat keeps the first reading).
LocaleNumberFormat ReadUserLocaleNumberFormat();

// Replaces a number text by its grouped form in the user's style, with 3 decimals when it holds
// a '.' and none otherwise; a text that is not a number stays unchanged.
void LocalizeNumberText(ZRString& text);
void LocalizeNumberText(ZRString& text, const LocaleNumberFormat& format);

ZRString StreamToString(const std::ostringstream& stream);

inline uint32_t PointerHash(uint32_t key) {
  return key ^ (key >> 3);
}

// A lock created with its owner and never destroyed (most are created at module load and used
// until the process ends).
class CriticalSectionDR {
 public:
  CriticalSectionDR() : mSection(new Platform::CriticalSection) {}
  CriticalSectionDR(const CriticalSectionDR&) = delete;
  CriticalSectionDR& operator=(const CriticalSectionDR&) = delete;

  Platform::CriticalSection& Section() const { return *mSection; }

  // Holds the lock for the guard's lifetime, also on unwinding.
  class Acquire {
   public:
    explicit Acquire(const CriticalSectionDR& lock) : mSection(lock.mSection) { mSection->Enter(); }
    explicit Acquire(Platform::CriticalSection& section) : mSection(&section) { mSection->Enter(); }
    Acquire(const Acquire&) = delete;
    Acquire& operator=(const Acquire&) = delete;
    virtual ~Acquire() { mSection->Leave(); }

   private:
    Platform::CriticalSection* mSection;
  };

 private:
  Platform::CriticalSection* mSection;  // deliberately never freed
};

class NullStreambuf : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  int_type underflow() override { return 0; }
  int sync() override { return 0; }
};

class NullStream : public std::ostream {
 public:
  NullStream() : std::ostream(nullptr), mBuf(new NullStreambuf) { rdbuf(mBuf); }
  ~NullStream() override { delete mBuf; }

 private:
  NullStreambuf* mBuf;
};
