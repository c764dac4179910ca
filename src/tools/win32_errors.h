// The Win32 error table behind Win32ErrorText: each row a code, its symbolic name and its text.
#pragma once

#include <cstdint>

struct Win32ErrorRow {
  uint32_t code;
  const char* name;
  const char* text;
};

// The row of a code, or null when the table has none.
const Win32ErrorRow* FindWin32Error(uint32_t code);
