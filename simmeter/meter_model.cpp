/*
 * Holds a meter's registers in a libmodbus mapping, fills them from a text description and adds
 * behaviour around libmodbus's own replies. Parse stores the starting values and records in mLine
 * which line defined each address; Defined reads that record. For a request the calls must run
 * Screen, then libmodbus's reply, then AfterReply: Screen refuses undefined addresses and updates
 * the clock registers before they are read, while AfterReply acts on the words libmodbus has just
 * stored.
 */
#include "meter_model.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <sstream>
#include <vector>

namespace SimMeter {
namespace {

double SystemNow() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Base 0 lets the text be decimal, hexadecimal or octal, so 0x10 is 16 and 010 is 8. The whole
// text must be consumed, and value stays untouched on failure.
bool ParseInteger(const std::string& text, int64_t low, int64_t high, int64_t& value) {
  // Without this test strtoll would leave end on the terminating zero and an empty text would pass
  // as 0.
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  value = v;
  return true;
}

// One-based register number -> zero-based address.
bool ParseRegister(const std::string& text, uint16_t& address) {
  int64_t n = 0;
  if (!ParseInteger(text, 1, 65536, n)) return false;
  address = static_cast<uint16_t>(n - 1);
  return true;
}

uint16_t GetWord(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

}  // namespace

// Each table spans all 65536 addresses, so a 16-bit address can index it without a bounds test.
// Undefined registers exist in the mapping too; mLine alone tells them apart.
MeterModel::MeterModel()
    : mMapping(modbus_mapping_new(65536, 65536, 65536, 65536)), mNow(SystemNow) {
  if (!mMapping) throw std::bad_alloc();
  for (auto& lines : mLine) lines.assign(65536, 0);
}

MeterModel::~MeterModel() {
  modbus_mapping_free(mMapping);
}

// Reads the stored word as it stands: the clock registers show the time of the last RefreshClock,
// not the present.
uint16_t MeterModel::Word(Table table, uint16_t address) const {
  switch (table) {
    case kCoils:
      return mMapping->tab_bits[address];
    case kDiscreteInputs:
      return mMapping->tab_input_bits[address];
    case kInputRegisters:
      return mMapping->tab_input_registers[address];
    default:
      return mMapping->tab_registers[address];
  }
}

// Checks the whole range before marking it, so a refused claim leaves mLine unchanged. Callers
// make sure that address + count stays within 65536.
bool MeterModel::Claim(Table table, uint32_t address, uint32_t count, uint32_t line,
                       std::string& why) {
  static const char* const kNames[] = {"coil", "discrete input", "input register",
                                       "holding register"};
  for (uint32_t a = address; a < address + count; ++a) {
    if (mLine[table][a] != 0) {
      why = std::string(kNames[table]) + " " + std::to_string(a + 1) +
            " is already defined (line " + std::to_string(mLine[table][a]) + ")";
      return false;
    }
  }
  for (uint32_t a = address; a < address + count; ++a) mLine[table][a] = line;
  return true;
}

void MeterModel::Store(Table table, uint16_t address, uint16_t value) {
  switch (table) {
    case kCoils:
      mMapping->tab_bits[address] = static_cast<uint8_t>(value != 0);
      break;
    case kDiscreteInputs:
      mMapping->tab_input_bits[address] = static_cast<uint8_t>(value != 0);
      break;
    case kInputRegisters:
      mMapping->tab_input_registers[address] = value;
      break;
    default:
      mMapping->tab_registers[address] = value;
      break;
  }
}

bool MeterModel::Defined(Table table, uint32_t address, uint32_t count) const {
  // The sum is taken in 32 bits: address 65535 with count 2 gives 65537 and is refused instead of
  // wrapping to 1.
  if (count == 0 || address + count > 65536) return false;
  for (uint32_t a = address; a < address + count; ++a)
    if (mLine[table][a] == 0) return false;
  return true;
}

// Handles one line at a time and stops at the first bad one; what earlier lines stored remains, so
// a failed Parse can leave the model partly filled. Line numbers start at 1, which leaves 0 in
// mLine free to mean undefined.
bool MeterModel::Parse(const std::string& text, const std::string& name, std::string& reason) {
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    const auto fail = [&](const std::string& why) {
      reason = name + ":" + std::to_string(number) + ": " + why;
      return false;
    };
    std::string why;
    const auto claim = [&](Table table, uint32_t address, uint32_t count) {
      return Claim(table, address, count, static_cast<uint32_t>(number), why);
    };
    if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (w.empty()) continue;
    const std::string& kind = w[0];
    if (kind == "clock-write" || kind == "clock-iec") {
      uint16_t a = 0;
      const uint32_t count = kind == "clock-write" ? 9 : 4;
      // The last register at which clock-iec fits is 65533: address 65532 plus 4 is exactly 65536.
      if (w.size() != 2 || !ParseRegister(w[1], a) || a + count > 65536)
        return fail(kind + " needs a register number");
      if (!claim(kHoldingRegisters, a, count)) return fail(why);
      for (uint32_t i = 0; i < count; ++i) Store(kHoldingRegisters, a + i, 0);
      (kind == "clock-write" ? mClockWrite : mClockRead) = a;
      continue;
    }
    if (kind == "reset") {
      uint16_t command = 0, check = 0;
      int64_t value = 0, password = 0;
      if (w.size() != 8 || w[2] != "check" || w[4] != "value" || w[6] != "password" ||
          !ParseRegister(w[1], command) || !ParseRegister(w[3], check) ||
          !ParseInteger(w[5], 0, 65535, value) || !ParseInteger(w[7], 0, 65535, password))
        return fail("reset needs: reset REG check REG value N password N");
      // The claims run one after the other, so naming the same register for command and check
      // fails on the second.
      if (!claim(kHoldingRegisters, command, 1) || !claim(kHoldingRegisters, check, 1))
        return fail(why);
      mReset = command;
      mResetCheck = check;
      mResetValue = static_cast<uint16_t>(value);
      mPassword = static_cast<uint16_t>(password);
      Store(kHoldingRegisters, command, 0);
      Store(kHoldingRegisters, check, 0);
      continue;
    }
    Table table;
    if (kind == "coil")
      table = kCoils;
    else if (kind == "discrete")
      table = kDiscreteInputs;
    else if (kind == "input")
      table = kInputRegisters;
    else if (kind == "holding")
      table = kHoldingRegisters;
    else
      return fail("unknown word '" + kind + "'");
    uint16_t a = 0;
    if (w.size() != 4 || !ParseRegister(w[1], a))
      return fail(kind + " needs: " + kind + " REG TYPE VALUE");
    const std::string& type = w[2];
    const std::string& value = w[3];
    const bool bits = table == kCoils || table == kDiscreteInputs;
    if (bits != (type == "bit")) return fail("type '" + type + "' does not fit " + kind);
    int64_t v = 0;
    if (type == "bit") {
      if (!ParseInteger(value, 0, 1, v)) return fail("a bit is 0 or 1");
      if (!claim(table, a, 1)) return fail(why);
      Store(table, a, static_cast<uint16_t>(v));
    } else if (type == "u16" || type == "s16") {
      if (!ParseInteger(value, type == "u16" ? 0 : -32768, type == "u16" ? 65535 : 32767, v))
        return fail("value out of range for " + type + ": " + value);
      if (!claim(table, a, 1)) return fail(why);
      // The cast keeps the two's complement pattern: s16 -2 is stored as 0xFFFE.
      Store(table, a, static_cast<uint16_t>(v));
    } else if (type == "u32" || type == "s32" || type == "float32") {
      if (a == 65535) return fail(type + " needs two registers");
      uint32_t bitsValue = 0;
      if (type == "float32") {
        errno = 0;
        char* end = nullptr;
        const float f = std::strtof(value.c_str(), &end);
        if (value.empty() || *end != '\0' || errno != 0) return fail("not a number: " + value);
        // Copies the bit pattern instead of converting the number: 230.5 becomes 0x43668000,
        // stored as 0x4366 and then 0x8000.
        std::memcpy(&bitsValue, &f, sizeof f);
      } else {
        if (!ParseInteger(value, type == "u32" ? 0 : INT32_MIN,
                          type == "u32" ? int64_t{UINT32_MAX} : INT32_MAX, v))
          return fail("value out of range for " + type + ": " + value);
        bitsValue = static_cast<uint32_t>(v);
      }
      if (!claim(table, a, 2)) return fail(why);
      Store(table, a, static_cast<uint16_t>(bitsValue >> 16));
      Store(table, a + 1, static_cast<uint16_t>(bitsValue & 0xFFFF));
    } else if (type.rfind("u16x", 0) == 0) {
      int64_t count = 0;
      if (!ParseInteger(type.substr(4), 1, 125, count) || a + count > 65536)
        return fail("bad block size in " + type);
      if (!ParseInteger(value, 0, 65535, v)) return fail("value out of range: " + value);
      if (!claim(table, a, static_cast<uint32_t>(count))) return fail(why);
      for (int64_t i = 0; i < count; ++i)
        Store(table, static_cast<uint16_t>(a + i), static_cast<uint16_t>(v));
    } else {
      return fail("unknown type '" + type + "'");
    }
  }
  return true;
}

int64_t MeterModel::ClockSeconds(double* fraction) const {
  const double t = mNow() + mOffset;
  // floor rounds down below zero as well, where a cast would not, so the fraction is never
  // negative: -0.25 gives -1 and 0.75.
  const double whole = std::floor(t);
  if (fraction) *fraction = t - whole;
  return static_cast<int64_t>(whole);
}

void MeterModel::RefreshClock() {
  if (mClockRead < 0) return;
  double fraction = 0;
  const time_t t = static_cast<time_t>(ClockSeconds(&fraction));
  std::tm tm{};
  gmtime_r(&t, &tm);
  const uint16_t a = static_cast<uint16_t>(mClockRead);
  uint16_t* w = mMapping->tab_registers;
  // The year is its distance from 2000 in seven bits: 2024 gives 24, and 2128 would start again at
  // 0.
  w[a] = static_cast<uint16_t>((tm.tm_year + 1900 - 2000) & 0x7F);
  // Month in the high byte, day in the low one: 5 March is 0x0305.
  w[a + 1] = static_cast<uint16_t>((tm.tm_mon + 1) << 8 | tm.tm_mday);
  w[a + 2] = static_cast<uint16_t>(tm.tm_hour << 8 | tm.tm_min);
  // Seconds and milliseconds share one word: 59.25 s gives 59250, and 59999 still fits 16 bits.
  w[a + 3] = static_cast<uint16_t>(tm.tm_sec * 1000 + static_cast<int>(fraction * 1000));
}

void MeterModel::AfterWrite(uint16_t address, uint16_t count) {
  uint16_t* w = mMapping->tab_registers;
  // The write must start exactly at the clock block and cover all nine registers. The fields used
  // are words 2 to 7, year to second, with the year in full: 2024 becomes 124 in tm.
  if (mClockWrite >= 0 && address == mClockWrite && count == 9) {
    std::tm tm{};
    tm.tm_year = w[address + 2] - 1900;
    tm.tm_mon = w[address + 3] - 1;
    tm.tm_mday = w[address + 4];
    tm.tm_hour = w[address + 5];
    tm.tm_min = w[address + 6];
    tm.tm_sec = w[address + 7];
    const time_t set = timegm(&tm);
    // Keeping a difference lets the meter's clock run on with the host's. timegm gives -1 on
    // failure, and the old offset then stays.
    if (set != static_cast<time_t>(-1)) mOffset = static_cast<double>(set) - mNow();
  }
  if (mReset >= 0 && address == mReset) {
    bool passed = false;
    for (uint32_t i = 0; i < count; ++i) passed = passed || w[address + i] == mPassword;
    w[static_cast<uint16_t>(mResetCheck)] = passed ? mResetValue : 0;
  }
}

// Form is tested before addresses, so a read with both a bad count and an undefined address gets
// 3, not 2.
uint8_t MeterModel::Screen(const uint8_t* pdu, size_t length) {
  if (length < 1) return 3;
  const uint8_t fc = pdu[0];
  const uint8_t* d = pdu + 1;
  const size_t n = length - 1;
  switch (fc) {
    case 1:
    case 2:
    case 3:
    case 4: {
      if (n != 4) return 3;
      const uint16_t address = GetWord(d), count = GetWord(d + 2);
      if (count == 0 || count > (fc <= 2 ? 2000 : 125)) return 3;
      const Table table = fc == 1   ? kCoils
                          : fc == 2 ? kDiscreteInputs
                          : fc == 3 ? kHoldingRegisters
                                    : kInputRegisters;
      if (!Defined(table, address, count)) return 2;
      // Must happen before libmodbus copies the registers into its reply, or the client would get
      // the time of an earlier refresh.
      if (table == kHoldingRegisters) RefreshClock();
      return 0;
    }
    case 5:
    case 6: {
      if (n != 4) return 3;
      const uint16_t value = GetWord(d + 2);
      if (fc == 5 && value != 0xFF00 && value != 0) return 3;
      return Defined(fc == 5 ? kCoils : kHoldingRegisters, GetWord(d), 1) ? 0 : 2;
    }
    case 15:
    case 16: {
      if (n < 5) return 3;
      const uint16_t count = GetWord(d + 2);
      const uint8_t bytes = d[4];
      const bool bits = fc == 15;
      // The byte count must agree with both the item count and the PDU's real length: 10 coils
      // need 2 bytes; 9 registers need 18, which makes n 23.
      if (count == 0 || count > (bits ? 1968 : 123) ||
          bytes != (bits ? (count + 7) / 8 : 2 * count) || n != 5u + bytes)
        return 3;
      return Defined(bits ? kCoils : kHoldingRegisters, GetWord(d), count) ? 0 : 2;
    }
    default:
      return 1;
  }
}

// Takes the request PDU, not the reply. Function 6 has its value where 16 has its count, hence the
// fixed 1.
void MeterModel::AfterReply(const uint8_t* pdu, size_t length) {
  if (length >= 5 && pdu[0] == 6) AfterWrite(GetWord(pdu + 1), 1);
  if (length >= 5 && pdu[0] == 16) AfterWrite(GetWord(pdu + 1), GetWord(pdu + 3));
}

}  // namespace SimMeter
