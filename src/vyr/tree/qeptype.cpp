/*
 * Holds one register value as a kind code beside a variant payload, copies it and prints it as
 * indented block text. The two must agree: NewPayload picks the alternative for a kind, and the
 * accessors go through Get, which checks the kind before touching the payload. Copying builds a
 * payload of the source's kind first if the target is void, then fills it through those same
 * accessors. Print dispatches on the kind and hands the larger blocks to the helpers, which nest
 * by passing a greater tab depth. The date functions at the end serve the schedule, which stores
 * its start as a day number but prints it as year, month and day.
 */
#include "vyr/tree/qeptype.h"

#include <bit>
#include <cmath>
#include <ctime>
#include <ostream>
#include <string>

namespace {

// Storage reserved ahead for records: what was read, never a depth taken from a file.
constexpr uint32_t kRecordReserveCap = 64;

struct Tabs {
  uint32_t n;
};
std::ostream& operator<<(std::ostream& out, Tabs t) {
  for (uint32_t i = 0; i < t.n; ++i) out << '\t';
  return out;
}

// "<length in decimal>text"; the stream's base is left as it was.
void PrintCounted(std::ostream& out, const ZRString& text) {
  // Goes through a string because a stream left in hex would write a length of 12 as c.
  out << '<' << std::to_string(text.Length()) << '>';
  ZRString::Write(out, text);
}

// Infinities and NaNs as sign and "INF" or "NAN", from the bits; other numbers in the stream's
// floating-point format.
void PrintReal(std::ostream& out, double v, bool negative) {
  // The sign arrives as a flag because v < 0 is false for a NaN, whatever its sign bit.
  if (std::isinf(v))
    out << (negative ? "-INF" : "+INF");
  else if (std::isnan(v))
    out << (negative ? "-NAN" : "+NAN");
  else
    out << v;
}

void PrintNumberList(std::ostream& out, const uint32_t* entries, size_t count, uint32_t depth) {
  // Hex stays set on the stream after the return, so a caller that needs decimal next has to
  // switch back itself.
  out << std::hex;
  for (size_t i = 0; i < count; ++i) {
    // Breaks before entries 0, 5, 10 and so on: the first break ends the line of the opening
    // brace, and 12 entries fill lines of 5, 5 and 2. An empty list writes just the final newline.
    if (i % 5 == 0) out << '\n' << Tabs{depth};
    out << entries[i] << "  ";
  }
  out << '\n';
}

void PrintArrayLog(std::ostream& out, const QEPArrayLogRecord& a, uint32_t n) {
  out << Tabs{n} << "ArrayLogRecord\n" << Tabs{n} << "{\n";
  out << Tabs{n + 1} << a.depth << '\n';
  out << Tabs{n + 1} << a.second << '\n';
  out << Tabs{n + 1} << a.third << '\n';
  for (const QEPLogRecord& r : a.records) {
    out << Tabs{n + 1} << "LogRecord\n" << Tabs{n + 1} << "{\n";
    out << Tabs{n + 2} << r.number << '\n';
    // All 64 bits in decimal, so that every time reads back.
    out << Tabs{n + 2} << std::to_string(r.time) << '\n';
    // Values print themselves, so a record can hold a nested block, which starts at the record's
    // inner depth.
    for (const QEPType& v : r.values) v.Print(out, n + 2);
    out << Tabs{n + 1} << "}\n";
  }
  out << Tabs{n} << "}\n";
}

void PrintSchedule(std::ostream& out, const QEPSchedule& s, uint32_t n) {
  int32_t year = 0, month = 0, day = 0;
  DateFromJulianDay(s.startDate, year, month, day);
  out << Tabs{n} << "Schedule\n" << Tabs{n} << "{\n";
  // The date is decimal while the number lists below it are hex, hence the explicit base here and
  // again before the label lengths.
  out << Tabs{n + 1} << "StartDate\n" << Tabs{n + 1} << "{\n" << std::dec;
  out << Tabs{n + 2} << year << '\n' << Tabs{n + 2} << month << '\n';
  out << Tabs{n + 2} << day << '\n' << Tabs{n + 1} << "}\n";
  out << Tabs{n + 1} << "Calendar\n" << Tabs{n + 1} << '{';
  PrintNumberList(out, s.calendar.data(), s.calendar.size(), n + 2);
  out << Tabs{n + 1} << "}\n";
  out << Tabs{n + 1} << "Profiles\n" << Tabs{n + 1} << '{';
  PrintNumberList(out, s.profiles.data(), s.profiles.size(), n + 2);
  out << Tabs{n + 1} << "}\n";
  out << Tabs{n + 1} << "Activities\n" << Tabs{n + 1} << '{';
  PrintNumberList(out, s.activities.data(), s.activities.size(), n + 2);
  out << Tabs{n + 1} << "}\n";
  out << Tabs{n + 1} << "ProfileLabels\n" << Tabs{n + 1} << "{\n" << std::dec;
  for (const ZRString& label : s.labels) {
    out << Tabs{n + 2};
    PrintCounted(out, label);
    out << '\n';
  }
  out << Tabs{n + 1} << "}\n" << Tabs{n} << "}\n";
}

}  // namespace

// The kind is taken over only if NewPayload made something for it; index 0 is the empty
// alternative. A code such as 3, which is no single kind, therefore ends as void rather than as a
// kind without a payload.
QEPType::QEPType(uint32_t kind) : mKind(kVoid), mPayload(NewPayload(kind)) {
  if (mPayload.index() != 0 || kind == kVoid) mKind = kind;
}

// Starting as void is what lets the assignment accept a source of any kind.
QEPType::QEPType(const QEPType& other) : mKind(kVoid) {
  *this = other;
}

// The source is reset to void because a moved-from block pointer is null: if it kept kString,
// String() would dereference that null. Being noexcept, this constructor also lets a vector of
// values move them when it grows instead of copying them.
QEPType::QEPType(QEPType&& other) noexcept
    : mKind(other.mKind), mAvailable(other.mAvailable), mPayload(std::move(other.mPayload)) {
  other.mKind = kVoid;
  other.mPayload = std::monostate();
}

QEPType::~QEPType() = default;

QEPType& QEPType::operator=(const QEPType& other) {
  if (this == &other) return *this;
  // Checked before anything is changed. A void source counts as a differing kind too, so a typed
  // value cannot be cleared by assigning void to it.
  if (mKind != other.mKind && mKind != kVoid) throw BadAssignment();
  if (mKind == kVoid && other.mKind != kVoid) {
    // The payload is made before the kind is set, so a failed allocation leaves the target void
    // and consistent.
    mPayload = NewPayload(other.mKind);
    mKind = other.mKind;
  }
  CopyPayload(other);
  mAvailable = other.mAvailable;
  return *this;
}

// The type returned for a kind must be the one its accessor asks of Get. The exact literal types
// matter: a plain 0 for kU would select int32_t, and std::get<uint32_t> would then throw. Kinds
// that differ just in their printed marker, such as kD and kL, share an alternative.
QEPType::Payload QEPType::NewPayload(uint32_t kind) {
  switch (kind) {
    case kP:
    case kU:
      return uint32_t{0};
    case kBool:
      return false;
    case kS:
      return int32_t{0};
    case kF:
      return 0.0f;
    case kD:
    case kL:
      return 0.0;
    case kEvent:
      return std::make_unique<QEPEvent>();
    case kString:
      return std::make_unique<ZRString>();
    case kArrayLogRecord:
      return std::make_unique<QEPArrayLogRecord>();
    case kEventLog:
      return std::make_unique<QEPEventLog>();
    case kSchedule:
      return std::make_unique<QEPSchedule>();
    case kHandleArray: {
      auto handles = std::make_unique<std::vector<CompleteObjectHandle>>();
      handles->reserve(11);
      return handles;
    }
    default:
      return std::monostate();
  }
}

// Both values are of one kind here.
void QEPType::CopyPayload(const QEPType& source) {
  // Blocks are assigned through the references the accessors return, so the contents are copied
  // and two values never share one block. This needs the target's payload to exist already, which
  // operator= sees to.
  switch (mKind) {
    case kP:
    case kU:
      SetUnsigned(source.Unsigned());
      break;
    case kBool:
      SetBool(source.Bool());
      break;
    case kS:
      SetSigned(source.Signed());
      break;
    case kF:
      SetFloat(source.Float());
      break;
    case kD:
    case kL:
      SetDouble(source.Double());
      break;
    case kEvent:
      Event() = source.Event();
      break;
    case kString:
      String() = source.String();
      break;
    case kArrayLogRecord:
      // Log records cannot use plain assignment like the other blocks; see CopyArrayLog.
      CopyArrayLog(source.ArrayLogRecord(), ArrayLogRecord());
      break;
    case kEventLog:
      EventLog().alarms = source.EventLog().alarms;
      CopyArrayLog(source.EventLog().log, EventLog().log);
      break;
    case kSchedule:
      Schedule() = source.Schedule();
      break;
    case kHandleArray:
      HandleArray() = source.HandleArray();
      break;
    default:
      break;
  }
}

// Records are copied by construction: assigning lists of values element by element would
// refuse values of differing kinds.
void QEPType::CopyArrayLog(const QEPArrayLogRecord& from, QEPArrayLogRecord& to) {
  // If the target's first value were (u) and the source's (s), vector assignment could reuse the
  // old element and raise BadAssignment. The copy is built aside and swapped in, so a failure
  // while copying leaves the target's records and header numbers as they were.
  std::vector<QEPLogRecord> records;
  records.reserve(from.records.size());
  for (const QEPLogRecord& r : from.records) records.push_back(r);
  to.records.swap(records);
  to.depth = from.depth;
  to.second = from.second;
  to.third = from.third;
}

// One const template serves both the const and the mutable accessors, hence the const_cast; the
// const accessors hand out just a copy or a const reference.
template <class T>
T& QEPType::Get(uint32_t kinds) const {
  // Kinds are single bits, so one test covers several: for kP | kU, which is 5, kind kU gives 4 &
  // 5 = 4 and passes, while kS gives 8 & 5 = 0 and throws. Void is 0 and matches no mask.
  if ((mKind & kinds) == 0) throw BadAssignment();
  return const_cast<T&>(std::get<T>(mPayload));
}

uint32_t QEPType::Unsigned() const {
  return Get<uint32_t>(kP | kU);
}
void QEPType::SetUnsigned(uint32_t v) {
  // Changes the number but not the kind, so a (p) value still prints as (p).
  Get<uint32_t>(kP | kU) = v;
}
int32_t QEPType::Signed() const {
  return Get<int32_t>(kS);
}
void QEPType::SetSigned(int32_t v) {
  Get<int32_t>(kS) = v;
}
bool QEPType::Bool() const {
  return Get<bool>(kBool);
}
void QEPType::SetBool(bool v) {
  Get<bool>(kBool) = v;
}
float QEPType::Float() const {
  return Get<float>(kF);
}
void QEPType::SetFloat(float v) {
  Get<float>(kF) = v;
}
double QEPType::Double() const {
  return Get<double>(kD | kL);
}
void QEPType::SetDouble(double v) {
  Get<double>(kD | kL) = v;
}
const ZRString& QEPType::String() const {
  // The block accessors dereference without a null check: NewPayload allocates the block along
  // with the kind, and a moved-from value is void and fails in Get first.
  return *Get<std::unique_ptr<ZRString>>(kString);
}
ZRString& QEPType::String() {
  return *Get<std::unique_ptr<ZRString>>(kString);
}
const QEPEvent& QEPType::Event() const {
  return *Get<std::unique_ptr<QEPEvent>>(kEvent);
}
QEPEvent& QEPType::Event() {
  return *Get<std::unique_ptr<QEPEvent>>(kEvent);
}
const QEPArrayLogRecord& QEPType::ArrayLogRecord() const {
  return *Get<std::unique_ptr<QEPArrayLogRecord>>(kArrayLogRecord);
}
QEPArrayLogRecord& QEPType::ArrayLogRecord() {
  return *Get<std::unique_ptr<QEPArrayLogRecord>>(kArrayLogRecord);
}
const QEPEventLog& QEPType::EventLog() const {
  return *Get<std::unique_ptr<QEPEventLog>>(kEventLog);
}
QEPEventLog& QEPType::EventLog() {
  return *Get<std::unique_ptr<QEPEventLog>>(kEventLog);
}
const QEPSchedule& QEPType::Schedule() const {
  return *Get<std::unique_ptr<QEPSchedule>>(kSchedule);
}
QEPSchedule& QEPType::Schedule() {
  return *Get<std::unique_ptr<QEPSchedule>>(kSchedule);
}
const std::vector<CompleteObjectHandle>& QEPType::HandleArray() const {
  return *Get<std::unique_ptr<std::vector<CompleteObjectHandle>>>(kHandleArray);
}
std::vector<CompleteObjectHandle>& QEPType::HandleArray() {
  return *Get<std::unique_ptr<std::vector<CompleteObjectHandle>>>(kHandleArray);
}

void QEPType::Print(std::ostream& out, uint32_t n) const {
  // An extra line ahead of the value, not a replacement: the payload is still printed after it.
  if (!mAvailable) out << Tabs{n} << "not available\n";
  switch (mKind) {
    case kP:
    case kU:
      out << Tabs{n} << (mKind == kP ? "(p)" : "(u)") << Unsigned() << '\n';
      break;
    case kS:
      out << Tabs{n} << "(s)" << Signed() << '\n';
      break;
    case kBool:
      out << Tabs{n} << (Bool() ? "true" : "false") << '\n';
      break;
    case kF:
      out << Tabs{n} << "(f)";
      PrintReal(out, Float(), std::signbit(Float()));
      out << '\n';
      break;
    case kD:
    case kL:
      out << Tabs{n} << (mKind == kD ? "(d)" : "(l)");
      PrintReal(out, Double(), std::signbit(Double()));
      out << '\n';
      break;
    case kString:
      out << Tabs{n};
      PrintCounted(out, String());
      out << '\n';
      break;
    case kEvent: {
      const QEPEvent& e = Event();
      out << Tabs{n} << "Event\n" << Tabs{n} << "{\n";
      // A uint8_t goes to a stream as a character, so without the cast priority 65 would print as
      // A.
      out << Tabs{n + 1} << static_cast<uint32_t>(e.priority) << '\n';
      out << Tabs{n + 1} << static_cast<uint32_t>(e.secondNumber) << '\n';
      out << Tabs{n + 1} << e.firstHandle << '\n';
      out << Tabs{n + 1};
      PrintCounted(out, e.firstValue);
      out << '\n' << Tabs{n + 1} << e.secondHandle << '\n' << Tabs{n + 1};
      PrintCounted(out, e.secondValue);
      out << '\n' << Tabs{n} << "}\n";
      break;
    }
    case kArrayLogRecord:
      PrintArrayLog(out, ArrayLogRecord(), n);
      break;
    case kEventLog: {
      const QEPEventLog& log = EventLog();
      out << Tabs{n} << "EventLog\n" << Tabs{n} << "{\n";
      PrintArrayLog(out, log.log, n + 1);
      out << Tabs{n + 1} << "AlarmTable\n" << Tabs{n + 1} << "{\n";
      for (const auto& [handle, alarm] : log.alarms) {
        out << Tabs{n + 2} << "Alarm\n" << Tabs{n + 2} << "{\n";
        out << Tabs{n + 3} << alarm.handle << '\n';
        out << Tabs{n + 3} << static_cast<uint32_t>(alarm.firstByte) << '\n';
        out << Tabs{n + 3} << alarm.number << '\n';
        out << Tabs{n + 3} << static_cast<uint32_t>(alarm.secondByte) << '\n';
        out << Tabs{n + 2} << "}\n";
      }
      out << Tabs{n + 1} << "}\n" << Tabs{n} << "}\n";
      break;
    }
    case kSchedule:
      PrintSchedule(out, Schedule(), n);
      break;
    case kHandleArray:
      out << Tabs{n} << "HandleArray\n" << Tabs{n} << "{\n" << std::hex;
      for (const CompleteObjectHandle& h : HandleArray()) out << Tabs{n + 1} << h << '\n';
      out << Tabs{n} << "}\n";
      break;
    default:
      out << Tabs{n} << "void\n";
      break;
  }
}

QEPLogRecord::QEPLogRecord() : time(static_cast<int64_t>(std::time(nullptr))) {}

void QEPArrayLogRecord::Resize(uint32_t newDepth) {
  // Swapping with an empty vector gives the old storage back, which clear() would not do. A depth
  // of 100000 then reserves 64 records and a depth of 10 reserves 10. The depth field keeps the
  // full number, so it says nothing about how many records are present.
  std::vector<QEPLogRecord>().swap(records);
  records.reserve(newDepth < kRecordReserveCap ? newDepth : kRecordReserveCap);
  depth = newDepth;
  third = second;
}

// Two handles equal in both parts count as the same map key, while the same number under two node
// names gives two separate alarms.
bool QEPAlarmOrder::operator()(const CompleteObjectHandle& a, const CompleteObjectHandle& b) const {
  if (a.Handle() != b.Handle()) return a.Handle() < b.Handle();
  return a.NodeName().CompareTo(b.NodeName()) < 0;
}

QEPSchedule::QEPSchedule() {
  // The number arrays have no initializers of their own and would hold indeterminate values
  // without these fills.
  calendar.fill(0xFFFFFFFFu);
  profiles.fill(0xFFFFFFFFu);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The tm fields count years from 1900 and months from 0, so March 2024 arrives as 124 and 2.
  startDate = JulianDayFromDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

uint32_t JulianDayFromDate(int32_t year, int32_t month, int32_t day) {
  int64_t y = year < 100 ? int64_t{year} + 1900 : year;
  if (month < 1 || month > 12 || day < 1) return 0;
  static constexpr int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The leap test uses the adjusted year: year 0 becomes 1900, which is no leap year, so its 29
  // February is refused, while 29 February 2000 passes.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  const int32_t length = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day > length) return 0;
  // The civil-calendar conversion (Fliegel and Van Flandern), in 64 bits so that no year wraps.
  const int64_t a = (14 - month) / 12;
  // Years are counted from March, so the leap day comes last and January and February belong to
  // the year before. For 1 January 2000, a is 1, yy 6799 and mm 10; the sum 1 + 306 + 2481635 +
  // 1699 - 67 + 16 - 32045 gives 2451545.
  const int64_t yy = y + 4800 - a;
  const int64_t mm = month + 12 * a - 3;
  const int64_t jdn = day + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
  // Results that do not fit the unsigned return type, or would collide with the 0 for an invalid
  // date, are reported as 0.
  if (jdn <= 0 || jdn > int64_t{0xFFFFFFFF}) return 0;
  return static_cast<uint32_t>(jdn);
}

// Peels off centuries (b), years within the century (d) and months from March (m), leaving the
// day. For 2451545, a is 2483589, b 67, c 36465, d 99, e 306 and m 10. That gives day 1; m / 10 is
// 1, which turns month 13 into 1 and carries into the year: 6700 + 99 - 4800 + 1 = 2000.
void DateFromJulianDay(uint32_t jdn, int32_t& year, int32_t& month, int32_t& day) {
  const int64_t a = int64_t{jdn} + 32044;
  const int64_t b = (4 * a + 3) / 146097;
  const int64_t c = a - 146097 * b / 4;
  const int64_t d = (4 * c + 3) / 1461;
  const int64_t e = c - 1461 * d / 4;
  const int64_t m = (5 * e + 2) / 153;
  day = static_cast<int32_t>(e - (153 * m + 2) / 5 + 1);
  month = static_cast<int32_t>(m + 3 - 12 * (m / 10));
  year = static_cast<int32_t>(100 * b + d - 4800 + m / 10);
}
