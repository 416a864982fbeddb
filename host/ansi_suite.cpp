// "PF ANSI Suite" 1 and the ANSI callbacks of in_data.utils.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/served_suites.h"

namespace ldw_host {
namespace {

int ansi_sprintf(A_char* buffer, const A_char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsprintf(buffer, format, args);
  va_end(args);
  return n;
}

A_char* ansi_strcpy(A_char* dest, const A_char* src) {
  return std::strcpy(dest, src);
}

}  // namespace

const PF_ANSICallbacksSuite1 kAnsiSuite = {ansi_sprintf, ansi_strcpy};
const PF_ANSICallbacks kAnsiCallbacks = {ansi_sprintf, ansi_strcpy};

}  // namespace ldw_host
