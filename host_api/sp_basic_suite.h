// The basic suite: the host's door to every other suite, by name and version.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef int32_t SPErr;
typedef uint8_t SPBoolean;

enum { kSPNoError = 0, kSPSuiteNotFoundError = 0x53214e46 /* 'S!NF' */ };

typedef struct SPBasicSuite {
  // Fills *suite and returns 0, or returns an error with *suite null.
  SPErr (*AcquireSuite)(const char* name, int32_t version, const void** suite);
  SPErr (*ReleaseSuite)(const char* name, int32_t version);
  SPBoolean (*IsEqual)(const char* token1, const char* token2);
  SPErr (*AllocateBlock)(size_t size, void** block);
  SPErr (*FreeBlock)(void* block);
  SPErr (*ReallocateBlock)(void* block, size_t new_size, void** new_block);
  SPErr (*Undefined)(void);
} SPBasicSuite;

}  // extern "C"
