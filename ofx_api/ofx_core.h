// Our own declarations of the OpenFX core: status codes, the basic types, handles, the host and
// plug-in records, the generic actions and the properties they share. Written from the standard's
// published interface with its identifiers, types and member order, so that the binary interface is
// the standard's; nothing here is copied from its headers.
#ifndef LDW_OFX_API_OFX_CORE_H
#define LDW_OFX_API_OFX_CORE_H

#ifdef __cplusplus
extern "C" {
#endif

typedef int OfxStatus;
#define kOfxStatOK 0
#define kOfxStatFailed ((int)1)
#define kOfxStatErrFatal ((int)2)
#define kOfxStatErrUnknown ((int)3)
#define kOfxStatErrMissingHostFeature ((int)4)
#define kOfxStatErrUnsupported ((int)5)
#define kOfxStatErrExists ((int)6)
#define kOfxStatErrFormat ((int)7)
#define kOfxStatErrMemory ((int)8)
#define kOfxStatErrBadHandle ((int)9)
#define kOfxStatErrBadIndex ((int)10)
#define kOfxStatErrValue ((int)11)
#define kOfxStatReplyYes ((int)12)
#define kOfxStatReplyNo ((int)13)
#define kOfxStatReplyDefault ((int)14)

typedef double OfxTime;

// Rectangles are half-open: x1 <= x < x2, y1 <= y < y2.
typedef struct OfxRectI {
  int x1, y1, x2, y2;
} OfxRectI;
typedef struct OfxRectD {
  double x1, y1, x2, y2;
} OfxRectD;
typedef struct OfxPointD {
  double x, y;
} OfxPointD;
typedef struct OfxPointI {
  int x, y;
} OfxPointI;
typedef struct OfxRangeD {
  double min, max;
} OfxRangeD;

// Handles: pointers to structures only their owner knows.
typedef struct OfxPropertySetStruct* OfxPropertySetHandle;

typedef struct OfxHost {
  OfxPropertySetHandle host;
  const void* (*fetchSuite)(OfxPropertySetHandle host, const char* suiteName, int suiteVersion);
} OfxHost;

typedef OfxStatus(OfxPluginEntryPoint)(const char* action, const void* handle,
                                       OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs);

typedef struct OfxPlugin {
  const char* pluginApi;
  int apiVersion;
  const char* pluginIdentifier;
  unsigned int pluginVersionMajor;
  unsigned int pluginVersionMinor;
  void (*setHost)(OfxHost* host);
  OfxPluginEntryPoint* mainEntry;
} OfxPlugin;

// What a module exports (C linkage); OfxSetHost, when exported, is called before anything else.
typedef int (*OfxGetNumberOfPluginsFunc)(void);
typedef OfxPlugin* (*OfxGetPluginFunc)(int nth);
typedef OfxStatus (*OfxSetHostFunc)(const OfxHost* host);

// Generic actions.
#define kOfxActionLoad "OfxActionLoad"
#define kOfxActionDescribe "OfxActionDescribe"
#define kOfxActionUnload "OfxActionUnload"
#define kOfxActionPurgeCaches "OfxActionPurgeCaches"
#define kOfxActionCreateInstance "OfxActionCreateInstance"
#define kOfxActionDestroyInstance "OfxActionDestroyInstance"
#define kOfxActionInstanceChanged "OfxActionInstanceChanged"

// Properties shared by several objects.
#define kOfxPropTime "OfxPropTime"
#define kOfxPropName "OfxPropName"
#define kOfxPropPluginDescription "OfxPropPluginDescription"
#define kOfxPropLabel "OfxPropLabel"
#define kOfxPropInstanceData "OfxPropInstanceData"

#ifdef __cplusplus
}
#endif

#endif  // LDW_OFX_API_OFX_CORE_H
