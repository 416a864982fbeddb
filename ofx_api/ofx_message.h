// Our own declarations of the OpenFX message suite (version 2, whose first member is version 1's
// only one).
#ifndef LDW_OFX_API_OFX_MESSAGE_H
#define LDW_OFX_API_OFX_MESSAGE_H

#include "ofx_api/ofx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

#define kOfxMessageSuite "OfxMessageSuite"

#define kOfxMessageError "OfxMessageError"
#define kOfxMessageWarning "OfxMessageWarning"
#define kOfxMessageMessage "OfxMessageMessage"

// `handle`: the effect instance or descriptor the message is about, or null. `format` is printf's.
typedef struct OfxMessageSuiteV1 {
  OfxStatus (*message)(void* handle, const char* messageType, const char* messageId,
                       const char* format, ...);
} OfxMessageSuiteV1;

typedef struct OfxMessageSuiteV2 {
  OfxStatus (*message)(void* handle, const char* messageType, const char* messageId,
                       const char* format, ...);
  OfxStatus (*setPersistentMessage)(void* handle, const char* messageType, const char* messageId,
                                    const char* format, ...);
  OfxStatus (*clearPersistentMessage)(void* handle);
} OfxMessageSuiteV2;

#ifdef __cplusplus
}
#endif

#endif  // LDW_OFX_API_OFX_MESSAGE_H
