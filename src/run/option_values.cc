/*
 * Checks option texts byte by byte; the two number readers store a result only after their last
 * check has passed.
 */
#include "run/option_values.h"

#include <cstring>

bool ReadBoundedNumber(const char* text, int least, int most, int* value) {
  long long number = 0;
  const char* p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    number = number * 10 + (*p - '0');
    // Tested after each digit, so `number` stays at or below ten times `most` plus nine and a long
    // text cannot overflow it.
    if (number > most) return false;
  }
  if (p == text || *p != '\0' || number < least) return false;
  *value = static_cast<int>(number);
  return true;
}

bool ReadSeconds(const char* text, int mostSeconds, long long* milliseconds) {
  long long whole = 0;
  const char* p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    whole = whole * 10 + (*p - '0');
    if (whole > mostSeconds) return false;
  }
  bool hasWhole = p != text;
  long long fraction = 0;
  int fractionDigits = 0;
  if (*p == '.') {
    for (++p; *p >= '0' && *p <= '9'; ++p) {
      if (++fractionDigits > 3) return false;
      fraction = fraction * 10 + (*p - '0');
    }
  }
  if ((!hasWhole && fractionDigits == 0) || *p != '\0') return false;
  // Scales to thousandths: ".25" leaves 25 after two digits, and one more zero makes 250.
  for (int i = fractionDigits; i < 3; ++i) fraction *= 10;
  long long total = whole * 1000 + fraction;
  // `whole` may equal the limit, so "3600.001" is caught only here.
  if (total > static_cast<long long>(mostSeconds) * 1000) return false;
  *milliseconds = total;
  return true;
}

bool IsAcceptableAgent(const char* text) {
  size_t length = std::strlen(text);
  if (length == 0 || length > kMaxAgentLength) return false;
  for (size_t i = 0; i < length; ++i) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte > 0x7E) return false;
  }
  return true;
}
