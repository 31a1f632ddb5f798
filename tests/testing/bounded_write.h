// A check for the functions that write a string into a buffer of a given
// size and cut what does not fit.
#ifndef VANDREL_TESTS_TESTING_BOUNDED_WRITE_H_
#define VANDREL_TESTS_TESTING_BOUNDED_WRITE_H_

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace testing_support {

// Whether `write(text, out, size)` leaves `shown` in `out` and writes
// nothing past its `size` bytes. `size` must be below 32.
template <typename Write>
::testing::AssertionResult WritesWithin(Write write, const char* text, size_t size,
                                        const char* shown) {
  char out[32];
  std::memset(out, 'Z', sizeof out);
  write(text, out, size);
  if (out[size] != 'Z') return ::testing::AssertionFailure() << "written beyond size " << size;
  if (std::strcmp(out, shown) != 0) {
    return ::testing::AssertionFailure() << "wrote \"" << out << "\" in size " << size;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace testing_support

#endif  // VANDREL_TESTS_TESTING_BOUNDED_WRITE_H_
