// The scanner of .dat tree text. It cuts the text into tokens by longest match (among matches of
// equal length the earlier pattern wins) and keeps all of its state in the object, so any number
// of scanners run at once on different threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Token numbers of the .dat grammar; the keywords carry the numbers of their table rows.
enum DatTok : int32_t {
  kDatEnd = 0,
  kDatSecurityLevels = 257,
  kDatMethodName = 258,
  kDatRBrace = 259,
  kDatLBrace = 260,
  kDatEquals = 261,
  kDatComma = 262,
  kDatRevision = 263,
  kDatInputClasses = 264,
  kDatInputNames = 265,
  kDatDescriptors = 266,
  kDatManagedClass = 267,
  kDatString = 268,
  kDatInteger = 269,
  kDatFloat = 270,
  kDatNode = 271,
  kDatEnumOptions = 272,
  kDatBoundsOptions = 273,
  kDatBoolOptions = 274,
  kDatInputs = 275,
  kDatOutputs = 276,
  kDatSetups = 277,
  kDatClassId = 279,
  kDatParent = 280,
  kDatName = 281,
  kDatValue = 282,
  kDatLabel = 283,
  kDatComment = 284,
  kDatSetupCount = 285,
  kDatUpdateCount = 286,
  kDatStartRange = 287,
  kDatEndRange = 288,
  kDatInputType = 289,
  kDatPreProgrammed = 290,
  kDatLocalOnly = 291,
  kDatLocalExtended = 292,
  kDatExtendedOnly = 293,
  kDatUpdatePeriod = 294,
  kDatCalendarValue = 295,
  kDatProfileValue = 296,
  kDatProfileNames = 297,
  kDatProfileLabels = 298,
  kDatBoolNames = 299,
  kDatTime = 300,
  kDatState = 301,
  kDatAggregateSetupCounter = 302,
  kDatCollectiveState = 303,
  kDatDepth = 304,
  kDatRollover = 305,
  kDatPosition = 306,
  kDatAlarmRollover = 307,
  kDatCapacity = 308,
  kDatAllowedClasses = 309,
  kDatTreeRevision = 310,
  kDatAlarm = 311,
  kDatArrayLogRecord = 312,
  kDatEvent = 313,
  kDatEventLog = 314,
  kDatAlarmTable = 315,
  kDatLogRecord = 316,
  kDatVoid = 317,
  kDatTrue = 318,
  kDatFalse = 319,
  kDatNotAvailable = 320,
  kDatMarkP = 321,
  kDatMarkU = 322,
  kDatMarkS = 323,
  kDatMarkF = 324,
  kDatMarkD = 325,
  kDatMarkL = 326,
  kDatSchedule = 327,
  kDatStartDate = 328,
  kDatCalendar = 329,
  kDatProfiles = 330,
  kDatActivities = 331,
  kDatActivityDepth = 332,
  kDatHandleArray = 333,
  kDatClassName = 334,
  kDatSavedAsVYR = 335,
  kDatSavedAsModule = 336,
  kDatSavedAsManager = 337,
  kDatSavedAsRegister = 338,
  kDatSavedAsCalendarRegister = 339,
  kDatSavedAsArrayRegister = 340,
  kDatSavedAsLogRegister = 341,
  kDatSavedAsEventLogRegister = 342,
  kDatSavedAsNumericBoundedRegister = 343,
  kDatSavedAsEnumeratedRegister = 344,
  kDatSavedAsBooleanRegister = 345,
  kDatSavedAsAddressRegister = 346,
  // An identifier that is no keyword, class or method name, a stray character, or a literal
  // that cannot be read (also a string holding a control byte that the XML tree form cannot
  // hold); no grammar rule accepts it.
  kDatErrorToken = 347,
};

struct DatToken {
  DatTok kind = kDatEnd;
  // INTEGER: the literal's value; keywords: their token number; CLASSNAME and METHODNAME: the id.
  int64_t integer = 0;
  double real = 0;    // FLOAT
  std::string text;   // STRING (quoted or counted, as it stands), NODE (after the at sign)
  uint32_t line = 1;  // the line on which the token begins
};

// Ends the scan for good; what carries the message to the parse's diagnostics.
struct DatScanFatal {
  const char* message;
};

class DatScanner {
 public:
  // The longest identifier or number the scanner accepts is one below this, in characters.
  static constexpr size_t kTokenBufferSize = 1000;
  // A counted string's count may not exceed this, nor the rest of the input.
  static constexpr uint32_t kMaxCountedString = 1u << 24;

  explicit DatScanner(std::string_view text) : mText(text) {}

  // Reads the next token into tok and returns its kind; kDatEnd at the true end of the text and
  // for a "$" that only white space or comment lines follow. Raises DatScanFatal for an
  // identifier or number of kTokenBufferSize characters or more.
  DatTok Next(DatToken& tok);

  // The line of the text read so far, counted from 1 at every line feed consumed.
  uint32_t Line() const { return mLine; }

 private:
  void SkipBlanks();
  bool AtLineStart() const { return mPos == 0 || mText[mPos - 1] == '\n'; }
  size_t MatchNumber(DatTok& kind) const;
  size_t MatchWord() const;
  DatTok ReadQuoted(DatToken& tok);
  DatTok ReadCounted(DatToken& tok, size_t matchLength);
  DatTok ReadWord(DatToken& tok, size_t length);
  DatTok ReadNumber(DatToken& tok, DatTok kind, size_t length);

  std::string_view mText;
  size_t mPos = 0;
  uint32_t mLine = 1;
};

// The keyword of text (case-sensitive); false when it is none.
bool LookupDatKeyword(std::string_view text, DatTok& token);
// The keyword text of a keyword token (the first form of "profile_labels"); null for others.
const char* DatKeywordText(DatTok token);
