// Standard output on Windows.
#include <windows.h>

#include "support/console.h"

// A console answers GetConsoleMode; the NUL device and a serial port are
// character devices too, but no console.
bool StandardOutputIsTerminal() {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return false;
  if (GetFileType(output) != FILE_TYPE_CHAR) return false;
  DWORD mode = 0;
  return GetConsoleMode(output, &mode) != 0;
}
