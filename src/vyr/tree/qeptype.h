// A register value in the older block notation of .dat text: a kind marker with a number, a
// truth value, a text, or a structured block (event, log records, event log with its alarm
// table, schedule, handle array). The .dat reader builds it, the register keeps it, and the
// .dat writer prints it back with Print; nothing else interprets it.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <variant>
#include <vector>

#include "tools/objhandle.h"
#include "tools/zrstring.h"
#include "tools/zrxmsg.h"

struct QEPEvent;
struct QEPArrayLogRecord;
struct QEPEventLog;
struct QEPSchedule;

class QEPType {
 public:
  enum Kind : uint32_t {
    kVoid = 0,
    kP = 1,  // "(p)": unsigned
    kBool = 2,
    kU = 4,   // "(u)": unsigned
    kS = 8,   // "(s)": signed
    kF = 16,  // "(f)": single precision
    kD = 32,  // "(d)": double precision
    kL = 64,  // "(l)": double precision
    kEvent = 128,
    kString = 256,
    kArrayLogRecord = 512,
    kEventLog = 1024,
    kSchedule = 2048,
    kHandleArray = 4096,
  };

  class BadAssignment : public ZRXmsg {
   public:
    BadAssignment() : ZRXmsg("qep value of wrong type") {}
  };

  // A value of the kind with its payload in the initial state: numbers 0, false, empty texts
  // and lists, a schedule of today with every entry 0xFFFFFFFF. An unknown kind code is void.
  explicit QEPType(uint32_t kind = kVoid);
  // A void value assigned from other.
  QEPType(const QEPType& other);
  // Refused with BadAssignment (the target unchanged) when the kinds differ and the target is
  // not void; a void target takes the source's kind.
  QEPType& operator=(const QEPType& other);
  QEPType(QEPType&&) noexcept;
  QEPType& operator=(QEPType&&) = delete;
  ~QEPType();

  uint32_t Kind() const { return mKind; }
  bool Available() const { return mAvailable; }
  void SetAvailable(bool available) { mAvailable = available; }

  // The payloads; each raises BadAssignment when the value is of another kind.
  uint32_t Unsigned() const;  // (p), (u)
  void SetUnsigned(uint32_t v);
  int32_t Signed() const;  // (s)
  void SetSigned(int32_t v);
  bool Bool() const;
  void SetBool(bool v);
  float Float() const;  // (f)
  void SetFloat(float v);
  double Double() const;  // (d), (l)
  void SetDouble(double v);
  const ZRString& String() const;
  ZRString& String();
  const QEPEvent& Event() const;
  QEPEvent& Event();
  const QEPArrayLogRecord& ArrayLogRecord() const;
  QEPArrayLogRecord& ArrayLogRecord();
  const QEPEventLog& EventLog() const;
  QEPEventLog& EventLog();
  const QEPSchedule& Schedule() const;
  QEPSchedule& Schedule();
  const std::vector<CompleteObjectHandle>& HandleArray() const;
  std::vector<CompleteObjectHandle>& HandleArray();

  // Writes the value in the block notation that the .dat reader reads back, its first line
  // indented by depth tabs. Integers without a base of their own follow the stream's base.
  void Print(std::ostream& out, uint32_t depth) const;

 private:
  using Payload = std::variant<
      std::monostate, uint32_t, bool, int32_t, float, double, std::unique_ptr<QEPEvent>,
      std::unique_ptr<ZRString>, std::unique_ptr<QEPArrayLogRecord>, std::unique_ptr<QEPEventLog>,
      std::unique_ptr<QEPSchedule>, std::unique_ptr<std::vector<CompleteObjectHandle>>>;
  static Payload NewPayload(uint32_t kind);
  void CopyPayload(const QEPType& source);
  static void CopyArrayLog(const QEPArrayLogRecord& from, QEPArrayLogRecord& to);
  template <class T>
  T& Get(uint32_t kinds) const;

  uint32_t mKind;
  bool mAvailable = true;
  Payload mPayload;
};

// The six fields of an event, as in the typed value EventType.
struct QEPEvent {
  uint8_t priority = 0;
  uint8_t secondNumber = 0;
  CompleteObjectHandle firstHandle;
  ZRString firstValue;
  CompleteObjectHandle secondHandle;
  ZRString secondValue;
};

struct QEPLogRecord {
  QEPLogRecord();  // number 0, the current time, no values
  uint32_t number = 0;
  int64_t time = 0;  // seconds since 1 January 1970
  std::vector<QEPType> values;
};

struct QEPArrayLogRecord {
  std::vector<QEPLogRecord> records;
  uint32_t depth = 0;
  uint32_t second = 0;  // the second and third header numbers, kept as read
  uint32_t third = 0;

  // Removes every record and sets the depth; the third number becomes the second. Storage is
  // reserved for at most a small cap, never for a depth taken from a file.
  void Resize(uint32_t newDepth);
};

struct QEPAlarm {
  CompleteObjectHandle handle;
  uint32_t number = 0;
  uint8_t firstByte = 0;
  uint8_t secondByte = 0;
};

// Orders alarm handles by handle, then node name: the order in which the table prints.
struct QEPAlarmOrder {
  bool operator()(const CompleteObjectHandle& a, const CompleteObjectHandle& b) const;
};

struct QEPEventLog {
  std::map<CompleteObjectHandle, QEPAlarm, QEPAlarmOrder> alarms;
  QEPArrayLogRecord log;
};

struct QEPSchedule {
  static constexpr uint32_t kCalendarEntries = 730;
  static constexpr uint32_t kProfileEntries = 60;
  static constexpr uint32_t kProfileLabels = 120;
  static constexpr uint32_t kMaxActivities = 2400;

  QEPSchedule();  // today's local date, every entry 0xFFFFFFFF, empty labels, no activities

  uint32_t startDate = 0;  // Julian Day Number
  std::array<uint32_t, kCalendarEntries> calendar;
  std::array<uint32_t, kProfileEntries> profiles;
  std::array<ZRString, kProfileLabels> labels;
  std::vector<uint32_t> activities;  // at most kMaxActivities; the activity count is its size
};

// The Julian Day Number of a civil date; a year below 100 has 1900 added; 0 for an invalid date.
uint32_t JulianDayFromDate(int32_t year, int32_t month, int32_t day);
// The civil date of a Julian Day Number.
void DateFromJulianDay(uint32_t jdn, int32_t& year, int32_t& month, int32_t& day);
