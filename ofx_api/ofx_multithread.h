// Our own declarations of the OpenFX multi-thread suite: the host's threads for a plug-in's work,
// and mutexes.
#ifndef LDW_OFX_API_OFX_MULTITHREAD_H
#define LDW_OFX_API_OFX_MULTITHREAD_H

#include "ofx_api/ofx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OfxMutex* OfxMutexHandle;

#define kOfxMultiThreadSuite "OfxMultiThreadSuite"

// Run once per thread, with threadIndex in 0 .. threadMax - 1.
typedef void(OfxThreadFunctionV1)(unsigned int threadIndex, unsigned int threadMax,
                                  void* customArg);

typedef struct OfxMultiThreadSuiteV1 {
  OfxStatus (*multiThread)(OfxThreadFunctionV1 func, unsigned int nThreads, void* customArg);
  OfxStatus (*multiThreadNumCPUs)(unsigned int* nCPUs);
  OfxStatus (*multiThreadIndex)(unsigned int* threadIndex);
  int (*multiThreadIsSpawnedThread)(void);
  OfxStatus (*mutexCreate)(OfxMutexHandle* mutex, int lockCount);
  OfxStatus (*mutexDestroy)(const OfxMutexHandle mutex);
  OfxStatus (*mutexLock)(const OfxMutexHandle mutex);
  OfxStatus (*mutexUnLock)(const OfxMutexHandle mutex);
  OfxStatus (*mutexTryLock)(const OfxMutexHandle mutex);
} OfxMultiThreadSuiteV1;

#ifdef __cplusplus
}
#endif

#endif  // LDW_OFX_API_OFX_MULTITHREAD_H
