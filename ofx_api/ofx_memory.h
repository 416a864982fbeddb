// Our own declarations of the OpenFX memory suite.
#ifndef LDW_OFX_API_OFX_MEMORY_H
#define LDW_OFX_API_OFX_MEMORY_H

#include <stddef.h>

#include "ofx_api/ofx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

#define kOfxMemorySuite "OfxMemorySuite"

typedef struct OfxMemorySuiteV1 {
  // `handle`: the effect instance the memory is for, or null.
  OfxStatus (*memoryAlloc)(void* handle, size_t nBytes, void** allocatedData);
  OfxStatus (*memoryFree)(void* allocatedData);
} OfxMemorySuiteV1;

#ifdef __cplusplus
}
#endif

#endif  // LDW_OFX_API_OFX_MEMORY_H
