/*
 * Converts between HTTP date text and seconds since 1970, for the years 1970 to 9999. Parsing
 * trims the text into a local buffer, moves a Reader cursor through one of three layouts, and
 * leaves range checks on the date and the final sum to Compose. Formatting splits the seconds into
 * days and a rest, and turns the days back into a date with CivilFromDays.
 */
#include "fetch/http_date.h"

#include <cstdio>
#include <cstring>

#include "support/fold.h"

namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Sunday comes first because FormatHttpDate uses its weekday number, with 0 for Sunday, as the
// index.
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kLongWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                         "Thursday", "Friday", "Saturday"};
constexpr int64_t kLastSecond = 253402300799;  // 9999-12-31 23:59:59

bool IsLeap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysIn(int64_t year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 1 && IsLeap(year) ? 29 : kDays[month];
}

// Days from 1970-01-01 to the civil date (month 0-11, day 1-31).
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // Years are counted from March, so a leap day is the last day of its year and shifts no later
  // month. January and February belong to the year before: 1970-01-01 has y 1969, era 4, yoe 369
  // and mp 10.
  int64_t y = month < 2 ? year - 1 : year;
  int64_t era = y / 400;
  int64_t yoe = y - era * 400;
  int64_t mp = (month + 10) % 12;
  // (153 * mp + 2) / 5 is the number of days before month mp, with March as 0: 31 for April, 61
  // for May.
  int64_t doy = (153 * mp + 2) / 5 + day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01, which makes
  // the latter day 0.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t days, int64_t* year, int* month, int* day) {
  days += 719468;
  int64_t era = days / 146097;
  int64_t doe = days - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters only on the final day of
  // an era: doe 146096 gives 145999 / 365 = 399, where without it the result would be 400.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>((mp + 2) % 12);
  *year = yoe + era * 400 + (*month < 2 ? 1 : 0);
}

// A cursor over the text being read.
struct Reader {
  const char* at;

  bool Literal(const char* text) {
    size_t length = std::strlen(text);
    if (std::strncmp(at, text, length) != 0) return false;
    at += length;
    return true;
  }
  // Exactly `digits` digits (with `padded`, the first may be a blank).
  bool Number(int digits, int64_t* value, bool padded = false) {
    *value = 0;
    for (int i = 0; i < digits; ++i) {
      char c = at[i];
      // A leading blank counts as one of the digits and adds nothing, so " 6" reads as 6.
      if (padded && i == 0 && c == ' ') continue;
      if (c < '0' || c > '9') return false;
      *value = *value * 10 + (c - '0');
    }
    // The cursor moves only once all digits are accepted; a terminator is no digit, so a short
    // text fails before anything past its end is read.
    at += digits;
    return true;
  }
  // One of `names`, its case ignored; its index, or -1.
  int Name(const char* const* names, int count) {
    for (int i = 0; i < count; ++i) {
      int length = static_cast<int>(std::strlen(names[i]));
      if (CompareFoldedPrefix(at, names[i], length) == 0) {
        at += length;
        return i;
      }
    }
    return -1;
  }
  bool Time(int64_t* hour, int64_t* minute, int64_t* second) {
    return Number(2, hour) && Literal(":") && Number(2, minute) && Literal(":") &&
           Number(2, second) && *hour < 24 && *minute < 60 && *second < 61;
  }
};

bool Compose(int64_t year, int month, int64_t day, int64_t hour, int64_t minute, int64_t second,
             int64_t* seconds) {
  // The month is tested before DaysIn uses it as an index.
  if (year < 1970 || year > 9999 || month < 0 || day < 1 || day > DaysIn(year, month)) {
    return false;
  }
  // A leap second counts as the last second of its minute.
  if (second == 60) second = 59;
  *seconds = DaysFromCivil(year, month, static_cast<int>(day)) * 86400 + hour * 3600 +
             minute * 60 + second;
  return true;
}

}  // namespace

bool ParseHttpDate(const char* text, int64_t* seconds) {
  *seconds = 0;
  while (*text == ' ' || *text == '\t') ++text;
  size_t length = std::strlen(text);
  while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t')) --length;
  char trimmed[64];
  if (length >= sizeof trimmed) return false;
  std::memcpy(trimmed, text, length);
  trimmed[length] = '\0';

  Reader r{trimmed};
  int64_t year = 0, day = 0, hour = 0, minute = 0, second = 0;
  int month = -1;
  bool read = false;
  const char* start = r.at;
  // Long names go first because the short ones are their prefixes: "Sun" would match "Sunday" and
  // leave the cursor at "day". The else branch rewinds, since a long name may have matched without
  // the comma.
  if (r.Name(kLongWeekdays, 7) >= 0 && r.Literal(", ")) {
    // Sunday, 06-Nov-94 08:49:37 GMT
    int64_t shortYear = 0;
    read = r.Number(2, &day) && r.Literal("-") && (month = r.Name(kMonths, 12)) >= 0 &&
           r.Literal("-") && r.Number(2, &shortYear) && r.Literal(" ") &&
           r.Time(&hour, &minute, &second) && r.Literal(" GMT");
    // 94 becomes 1994 and 49 becomes 2049.
    year = shortYear < 50 ? 2000 + shortYear : 1900 + shortYear;
  } else {
    r.at = start;
    if (r.Name(kWeekdays, 7) < 0) return false;
    if (r.Literal(", ")) {
      // Sun, 06 Nov 1994 08:49:37 GMT
      read = r.Number(2, &day) && r.Literal(" ") && (month = r.Name(kMonths, 12)) >= 0 &&
             r.Literal(" ") && r.Number(4, &year) && r.Literal(" ") &&
             r.Time(&hour, &minute, &second) && r.Literal(" GMT");
    } else if (r.Literal(" ")) {
      // Sun Nov  6 08:49:37 1994
      read = (month = r.Name(kMonths, 12)) >= 0 && r.Literal(" ") && r.Number(2, &day, true) &&
             r.Literal(" ") && r.Time(&hour, &minute, &second) && r.Literal(" ") &&
             r.Number(4, &year);
    }
  }
  // Text left over after a complete date makes it invalid.
  if (!read || *r.at != '\0') return false;
  return Compose(year, month, day, hour, minute, second, seconds);
}

bool FormatHttpDate(int64_t seconds, char* out) {
  // On failure the caller is left with an empty string.
  out[0] = '\0';
  if (seconds < 0 || seconds > kLastSecond) return false;
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  int64_t year = 0;
  int month = 0;
  int day = 0;
  CivilFromDays(days, &year, &month, &day);
  // 1970-01-01 was a Thursday.
  int weekday = static_cast<int>((days + 4) % 7);
  // Every field is in range, so the text takes exactly kHttpDateSize bytes.
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kWeekdays[weekday], day,
                kMonths[month], static_cast<int>(year), static_cast<int>(rest / 3600),
                static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  std::memcpy(out, text, kHttpDateSize - 1);
  out[kHttpDateSize - 1] = '\0';
  return true;
}
