// The simulated meter's registers: the four Modbus tables, which addresses exist, the clock and
// the reset command, read from a register file of its own text format:
//
//   # comment
//   holding 3001 u16 1200          table, register number (one-based), type, value
//   input   1 float32 230.5        types: u16 s16 u32 s32 float32 (32-bit types fill two
//   coil    10 bit 1               registers, high word first); coils and discrete inputs: bit
//   holding 6001 u16x4 0           a block of N registers (uN: u16xN) holding one value each
//   clock-write 5250               a write of the nine clock registers here sets the clock
//   clock-iec 5260                 four holding registers showing the running clock (IEC 870-5
//                                  date-time, UTC, milliseconds in the fourth)
//   reset 5300 check 5310 value 1 password 1234
//                                  a write to holding register 5300 that carries the password in
//                                  any of its words sets holding register 5310 to the value (0
//                                  for a wrong password)
//
// Register numbers are one-based, as the meter's documentation counts them: register 5250 is
// address 5249 in a request. A register is defined once in its table: a line that defines one
// again (a value on a float's low word, a block over another register) is refused.
#pragma once

#include <modbus/modbus.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace SimMeter {

enum Table { kCoils = 0, kDiscreteInputs = 1, kInputRegisters = 2, kHoldingRegisters = 3 };

// The registers live in a libmodbus mapping, which libmodbus's server answers from; the model
// says which requests it may answer, and does what a write of the clock or the reset command
// does after it.
class MeterModel {
 public:
  MeterModel();
  ~MeterModel();
  MeterModel(const MeterModel&) = delete;
  MeterModel& operator=(const MeterModel&) = delete;

  // False with "FILE:LINE: reason" when the text is not understood.
  bool Parse(const std::string& text, const std::string& name, std::string& reason);

  bool Defined(Table table, uint32_t address, uint32_t count) const;
  uint16_t Word(Table table, uint16_t address) const;
  modbus_mapping_t* Mapping() { return mMapping; }

  // Before libmodbus answers a request PDU (function code and data): 0 when it may, else the
  // exception code to answer instead: 1 for a function other than 1-6, 15 and 16, 2 for an
  // address the meter does not have, 3 for a malformed request. Brings the clock registers up
  // to date for a read.
  uint8_t Screen(const uint8_t* pdu, size_t length);
  // After libmodbus answered a write: a clock write sets the clock, a reset command its check.
  void AfterReply(const uint8_t* pdu, size_t length);

  // The meter's clock: the host's clock moved by what the last clock write set.
  int64_t ClockSeconds(double* fraction = nullptr) const;
  void SetNow(double (*now)()) { mNow = now; }

 private:
  // Marks count registers from address as defined on line; false with the reason when one of
  // them already is.
  bool Claim(Table table, uint32_t address, uint32_t count, uint32_t line, std::string& why);
  void Store(Table table, uint16_t address, uint16_t value);
  void AfterWrite(uint16_t address, uint16_t count);
  void RefreshClock();

  modbus_mapping_t* mMapping;
  std::array<std::vector<uint32_t>, 4> mLine;  // by address: the defining line, 0 for none
  int32_t mClockWrite = -1;                    // zero-based addresses, -1 for none
  int32_t mClockRead = -1;
  int32_t mReset = -1;
  int32_t mResetCheck = -1;
  uint16_t mResetValue = 1;
  uint16_t mPassword = 0;
  double mOffset = 0.0;  // meter clock - host clock, in seconds
  double (*mNow)();
};

}  // namespace SimMeter
