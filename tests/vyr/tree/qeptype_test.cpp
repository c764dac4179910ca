/*
 * Tests a value that holds one of several kinds, from plain numbers to logs and schedules, mainly
 * through its printed form. The helpers render a value to a string, which is compared whole for
 * small values and by searches and line counts for a schedule. Further tests cover assignment
 * between kinds, independent copies, and the Julian day conversion that a schedule's start date
 * relies on.
 */
#include "vyr/tree/qeptype.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

namespace {

// Each call uses a fresh stream, because printing can leave a stream in hexadecimal and so alter
// what is written next.
std::string Printed(const QEPType& v, uint32_t depth = 0) {
  std::ostringstream out;
  v.Print(out, depth);
  return out.str();
}

// rfind with position 0 can match only at the start of the line, and the comparison adds 1 or 0 to
// the count.
size_t LinesStartingWith(const std::string& text, const std::string& prefix) {
  size_t n = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) n += line.rfind(prefix, 0) == 0;
  return n;
}

TEST(QEPType, PrintsTheSmallKinds) {
  // Builds a value of the given kind and applies the setter, so that each table row can be a
  // single expression.
  auto make = [](uint32_t kind, auto set) {
    QEPType v(kind);
    set(v);
    return v;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The sign of a NaN is printed too, which is why one case negates it.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    QEPType value;
    uint32_t depth;
    const char* text;
  };
  // The depth gives the number of leading tabs, and a string is preceded by its length, as in <3>a
  // b. An unavailable value still prints, after a line that says so, with both lines indented.
  const Case cases[] = {
      {QEPType(), 0, "void\n"},
      {make(QEPType::kP, [](QEPType& v) { v.SetUnsigned(4000000000u); }), 0, "(p)4000000000\n"},
      {make(QEPType::kU, [](QEPType& v) { v.SetUnsigned(5); }), 2, "\t\t(u)5\n"},
      {make(QEPType::kS, [](QEPType& v) { v.SetSigned(-5); }), 0, "(s)-5\n"},
      {make(QEPType::kBool, [](QEPType& v) { v.SetBool(true); }), 0, "true\n"},
      {QEPType(QEPType::kBool), 0, "false\n"},
      {make(QEPType::kF, [](QEPType& v) { v.SetFloat(1.5f); }), 0, "(f)1.5\n"},
      {make(QEPType::kF, [](QEPType& v) { v.SetFloat(-std::numeric_limits<float>::infinity()); }),
       0, "(f)-INF\n"},
      {make(QEPType::kD, [&](QEPType& v) { v.SetDouble(inf); }), 0, "(d)+INF\n"},
      {make(QEPType::kD, [&](QEPType& v) { v.SetDouble(-nan); }), 0, "(d)-NAN\n"},
      {make(QEPType::kL, [&](QEPType& v) { v.SetDouble(nan); }), 0, "(l)+NAN\n"},
      {make(QEPType::kL, [&](QEPType& v) { v.SetDouble(-inf); }), 0, "(l)-INF\n"},
      {make(QEPType::kD, [](QEPType& v) { v.SetDouble(0.25); }), 0, "(d)0.25\n"},
      {make(QEPType::kString, [](QEPType& v) { v.String() = "a b"; }), 1, "\t<3>a b\n"},
      {make(QEPType::kU,
            [](QEPType& v) {
              v.SetUnsigned(5);
              v.SetAvailable(false);
            }),
       1, "\tnot available\n\t(u)5\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Printed(c.value, c.depth), c.text);
}

TEST(QEPType, PrintsTheBlocks) {
  QEPType event(QEPType::kEvent);
  event.Event().priority = 200;
  event.Event().secondNumber = 1;
  event.Event().firstHandle = CompleteObjectHandle(0x1f);
  event.Event().firstValue = "on";
  event.Event().secondHandle = CompleteObjectHandle(0x20, "site.dev");
  EXPECT_EQ(Printed(event, 1),
            "\tEvent\n\t{\n\t\t200\n\t\t1\n\t\t0x1f\n\t\t<2>on\n\t\t0x20@site.dev\n\t\t<0>\n\t}\n");

  QEPType handles(QEPType::kHandleArray);
  EXPECT_EQ(Printed(handles), "HandleArray\n{\n}\n");
  handles.HandleArray().push_back(CompleteObjectHandle(0xab));
  // Uses its own stream instead of Printed, since the state left behind is what the next check
  // looks at.
  std::ostringstream out;
  handles.Print(out, 0);
  EXPECT_EQ(out.str(), "HandleArray\n{\n\t0xab\n}\n");
  out << 10;  // the block leaves the stream in hexadecimal
  EXPECT_EQ(out.str().substr(out.str().size() - 1), "a");

  QEPType log(QEPType::kEventLog);
  log.EventLog().log.depth = 4;
  log.EventLog().log.second = 2;
  log.EventLog().log.third = 3;
  QEPLogRecord record;
  record.number = 7;
  // The sum is 4294967305; cut to 32 bits it would print as 9.
  record.time = (int64_t{1} << 32) + 9;  // all 64 bits, so that it reads back
  QEPType value(QEPType::kU);
  value.SetUnsigned(1);
  record.values.push_back(value);
  log.EventLog().log.records.push_back(record);
  // Inserted with the higher handle first, while the expected text lists 0x10 before 0x30, so the
  // table orders by handle. The alarm numbers 17 and 49 are 0x11 and 0x31 in decimal, which shows
  // that printing a handle in hexadecimal does not affect the numbers after it.
  for (uint32_t h : {0x30u, 0x10u}) {
    QEPAlarm alarm;
    alarm.handle = CompleteObjectHandle(h);
    alarm.number = h + 1;
    alarm.firstByte = 1;
    alarm.secondByte = 2;
    log.EventLog().alarms.emplace(alarm.handle, alarm);
  }
  EXPECT_EQ(Printed(log),
            "EventLog\n{\n"
            "\tArrayLogRecord\n\t{\n\t\t4\n\t\t2\n\t\t3\n"
            "\t\tLogRecord\n\t\t{\n\t\t\t7\n\t\t\t4294967305\n\t\t\t(u)1\n\t\t}\n"
            "\t}\n"
            "\tAlarmTable\n\t{\n"
            "\t\tAlarm\n\t\t{\n\t\t\t0x10\n\t\t\t1\n\t\t\t17\n\t\t\t2\n\t\t}\n"
            "\t\tAlarm\n\t\t{\n\t\t\t0x30\n\t\t\t1\n\t\t\t49\n\t\t\t2\n\t\t}\n"
            "\t}\n}\n");
}

TEST(QEPType, NewScheduleHoldsTodayAndUnsetEntries) {
  QEPType schedule(QEPType::kSchedule);
  const std::string text = Printed(schedule);
  // Five entries per line: 146 calendar lines, 12 profile lines, no activity lines.
  EXPECT_EQ(LinesStartingWith(text, "\t\tffffffff  ffffffff  ffffffff  ffffffff  ffffffff  "),
            146u + 12u);
  EXPECT_NE(text.find("\tActivities\n\t{\n\t}\n"), std::string::npos);
  // Every label starts out empty and prints with length 0.
  EXPECT_EQ(LinesStartingWith(text, "\t\t<0>"), 120u);
  // The closing text is five characters long, so a match at size minus five means that the output
  // ends with it.
  EXPECT_EQ(text.rfind("\t}\n}\n"), text.size() - 5);

  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  int32_t y = 0, m = 0, d = 0;
  // The start date is stored as a Julian day number and must be converted before it can be
  // compared. The tm fields count years from 1900 and months from 0, hence the corrections below.
  DateFromJulianDay(schedule.Schedule().startDate, y, m, d);
  EXPECT_EQ(y, local.tm_year + 1900);
  EXPECT_EQ(m, local.tm_mon + 1);
  EXPECT_NE(
      text.find("\tStartDate\n\t{\n\t\t" + std::to_string(y) + "\n\t\t" + std::to_string(m) + "\n"),
      std::string::npos);
}

TEST(QEPType, ScheduleListsActivitiesFiveToALine) {
  QEPType schedule(QEPType::kSchedule);
  // Six entries force a second line. They print in hexadecimal without a prefix, and each is
  // followed by two blanks, even the last on its line.
  schedule.Schedule().activities = {1, 2, 3, 4, 5, 0x1a};
  schedule.Schedule().labels[0] = "Peak";
  const std::string text = Printed(schedule);
  EXPECT_NE(text.find("\tActivities\n\t{\n\t\t1  2  3  4  5  \n\t\t1a  \n\t}\n"),
            std::string::npos);
  EXPECT_NE(text.find("\tProfileLabels\n\t{\n\t\t<4>Peak\n"), std::string::npos);
}

TEST(QEPType, AssignmentRules) {
  QEPType event(QEPType::kEvent);
  event.Event().firstValue = "x";
  // Availability is part of the value, so the assignment below must carry it along with the kind
  // and the contents.
  event.SetAvailable(false);

  QEPType target;  // void takes the source's kind
  target = event;
  EXPECT_EQ(target.Kind(), QEPType::kEvent);
  EXPECT_FALSE(target.Available());
  EXPECT_EQ(target.Event().firstValue, "x");
  // Changing the source afterwards shows that the target has its own copy of the event.
  event.Event().firstValue = "changed";
  EXPECT_EQ(target.Event().firstValue, "x");

  QEPType number(QEPType::kU);
  number.SetUnsigned(3);
  try {
    // A target that already has a kind refuses a source of another kind and, as checked after the
    // catch, keeps both its kind and its value.
    number = event;
    FAIL() << "no exception";
  } catch (const QEPType::BadAssignment& e) {
    EXPECT_EQ(e.Message(), "qep value of wrong type");
  }
  EXPECT_EQ(number.Kind(), QEPType::kU);
  EXPECT_EQ(number.Unsigned(), 3u);
  // Asking for a block the value does not hold fails with the same exception as a wrong
  // assignment.
  EXPECT_THROW(number.Event(), QEPType::BadAssignment);

  QEPType copy(number);
  EXPECT_EQ(copy.Unsigned(), 3u);
}

TEST(QEPType, CopiesLogsWithValuesOfMixedKinds) {
  QEPType log(QEPType::kArrayLogRecord);
  log.ArrayLogRecord().Resize(1000000);  // a depth from a file reserves no room for it
  EXPECT_LE(log.ArrayLogRecord().records.capacity(), 64u);
  for (uint32_t kind : {QEPType::kU, QEPType::kString}) {
    QEPLogRecord r;
    r.values.emplace_back(kind);
    r.values.emplace_back(QEPType::kBool);
    log.ArrayLogRecord().records.push_back(r);
  }
  QEPType target(QEPType::kArrayLogRecord);
  // Starts with one record, so a final count of two shows that assignment replaces the old records
  // and does not append to them.
  target.ArrayLogRecord().records.emplace_back();
  target = log;
  ASSERT_EQ(target.ArrayLogRecord().records.size(), 2u);
  EXPECT_EQ(target.ArrayLogRecord().depth, 1000000u);
  EXPECT_EQ(target.ArrayLogRecord().records[1].values[0].Kind(), QEPType::kString);
  // The copy takes over the depth of 1000000 but needs room for just the two records that exist.
  EXPECT_LE(target.ArrayLogRecord().records.capacity(), 2u);
  EXPECT_EQ(Printed(target), Printed(log));
}

TEST(QEPType, JulianDays) {
  struct Case {
    int32_t y, m, d;
    uint32_t jdn;
  };
  // A day number of 0 marks an invalid date. 1900 is no leap year but 2000 is, so February 29
  // exists only in the latter. A two-digit year counts from 1900: 99-12-31 gives 2451544, the same
  // as 1999-12-31 and one less than 2000-01-01.
  const Case cases[] = {
      {2000, 1, 1, 2451545},   {2000, 2, 29, 2451604}, {1900, 2, 29, 0},
      {2001, 2, 29, 0},        {1996, 2, 29, 2450143}, {99, 12, 31, 2451544},
      {1999, 12, 31, 2451544}, {2000, 13, 1, 0},       {2000, 0, 1, 0},
      {2000, 4, 31, 0},        {2000, 4, 0, 0},        {1970, 1, 1, 2440588},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JulianDayFromDate(c.y, c.m, c.d), c.jdn) << c.y << "-" << c.m << "-" << c.d;
    // Invalid dates have nothing to convert back.
    if (c.jdn == 0) continue;
    int32_t y = 0, m = 0, d = 0;
    DateFromJulianDay(c.jdn, y, m, d);
    EXPECT_EQ(y, c.y < 100 ? c.y + 1900 : c.y);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(d, c.d);
  }
}

}  // namespace
