/*
 * Table-driven checks of the option readers: each row pairs a text with its expected outcome, and
 * a failing row prints its text.
 */
#include "run/option_values.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(OptionValuesTest, BoundedNumbersAreDigitsWithinTheirRange) {
  static const struct {
    const char* text;
    int value;  // -1: refused
  } kCases[] = {
      {"1", 1},   {"20", 20},  {"007", 7},  {"0", -1},   {"21", -1},  {"", -1},
      {"-1", -1}, {"+3", -1},  {"3x", -1},  {" 3", -1},  {"3 ", -1},  {"1.0", -1},
      {"99999999999999999999", -1},
  };
  for (const auto& c : kCases) {
    // No row expects -7, so a reader that wrote its output before refusing would be noticed.
    int value = -7;
    bool read = ReadBoundedNumber(c.text, 1, 20, &value);
    EXPECT_EQ(read, c.value >= 0) << c.text;
    // "21" is refused at its second digit, after 2 was already accumulated; the -7 must still be
    // there.
    EXPECT_EQ(value, c.value >= 0 ? c.value : -7) << c.text;
  }
}

// The limit is met from both sides: "3600.0" gives exactly 3600000, while "3600.001" comes to
// 3600001 and is refused.
TEST(OptionValuesTest, SecondsTakeAFractionOfUpToThreeDigits) {
  static const struct {
    const char* text;
    long long milliseconds;  // -1: refused
  } kCases[] = {
      {"0", 0},          {"1", 1000},       {"0.5", 500},      {".25", 250},
      {"1.", 1000},      {"0.001", 1},      {"2.125", 2125},   {"3600", 3600000},
      {"3600.0", 3600000}, {"03600", 3600000}, {"3600.001", -1}, {"3601", -1},
      {"0.0001", -1},    {"", -1},          {".", -1},         {"-1", -1},
      {"1e3", -1},       {"1,5", -1},       {"0.5s", -1},      {" 1", -1},
      {"1.2.3", -1},     {"99999999999999999999", -1},
  };
  for (const auto& c : kCases) {
    long long milliseconds = -7;
    bool read = ReadSeconds(c.text, 3600, &milliseconds);
    EXPECT_EQ(read, c.milliseconds >= 0) << c.text;
    EXPECT_EQ(milliseconds, c.milliseconds >= 0 ? c.milliseconds : -7) << c.text;
  }
}

// The 256 and 257 byte rows straddle kMaxAgentLength; the row with CR and LF matters because a
// line break would end the header early.
TEST(OptionValuesTest, AgentsArePrintableAsciiOfOneTo256Bytes) {
  static const struct {
    std::string text;
    bool acceptable;
  } kCases[] = {
      {"a", true},
      {"Mozilla/5.0 (X11; Linux x86_64) ~!", true},
      {std::string(256, 'x'), true},
      {std::string(257, 'x'), false},
      {"", false},
      {"agent\r\nX-Injected: 1", false},
      {"tab\there", false},
      {"del\x7f", false},
      {"caf\xc3\xa9", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(IsAcceptableAgent(c.text.c_str()), c.acceptable) << c.text;
  }
}

}  // namespace
