// Our own declarations of the OpenFX parameter suite, parameter types and their properties.
#ifndef LDW_OFX_API_OFX_PARAM_H
#define LDW_OFX_API_OFX_PARAM_H

#include "ofx_api/ofx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

// Lets a plug-in declare its controls to the host and later read, animate or change their values.
// Parameters are defined by name on a descriptor's set while the effect is described; an
// instance's set then turns the same name into a handle, through which values pass as variable
// arguments. The host owns the values and their keys, so the plug-in asks for them at the time it
// is working on.
typedef struct OfxParamStruct* OfxParamHandle;
typedef struct OfxParamSetStruct* OfxParamSetHandle;

#define kOfxParameterSuite "OfxParameterSuite"

// The variable arguments carry a value's parts: pointers to them when getting (double* for a
// Double, two double* for a Double2D, int* for a Choice, Boolean or Integer), the values themselves
// when setting (double, two doubles, int).
typedef struct OfxParameterSuiteV1 {
  OfxStatus (*paramDefine)(OfxParamSetHandle paramSet, const char* paramType, const char* name,
                           OfxPropertySetHandle* propertySet);
  OfxStatus (*paramGetHandle)(OfxParamSetHandle paramSet, const char* name, OfxParamHandle* param,
                              OfxPropertySetHandle* propertySet);
  OfxStatus (*paramSetGetPropertySet)(OfxParamSetHandle paramSet, OfxPropertySetHandle* propHandle);
  OfxStatus (*paramGetPropertySet)(OfxParamHandle param, OfxPropertySetHandle* propHandle);
  OfxStatus (*paramGetValue)(OfxParamHandle paramHandle, ...);
  // Render code reads here with the action's time, since paramGetValue gives the value at the
  // host's current time. The compiler can't check the variable arguments: a float* passed for a
  // Double would have eight bytes written into four.
  OfxStatus (*paramGetValueAtTime)(OfxParamHandle paramHandle, OfxTime time, ...);
  OfxStatus (*paramGetDerivative)(OfxParamHandle paramHandle, OfxTime time, ...);
  OfxStatus (*paramGetIntegral)(OfxParamHandle paramHandle, OfxTime time1, OfxTime time2, ...);
  OfxStatus (*paramSetValue)(OfxParamHandle paramHandle, ...);
  OfxStatus (*paramSetValueAtTime)(OfxParamHandle paramHandle, OfxTime time, ...);
  OfxStatus (*paramGetNumKeys)(OfxParamHandle paramHandle, unsigned int* numberOfKeys);
  OfxStatus (*paramGetKeyTime)(OfxParamHandle paramHandle, unsigned int nthKey, OfxTime* time);
  // A direction of 0 looks for a key at `time` itself, a negative one for the nearest key before
  // it, a positive one for the nearest after.
  OfxStatus (*paramGetKeyIndex)(OfxParamHandle paramHandle, OfxTime time, int direction,
                                int* index);
  OfxStatus (*paramDeleteKey)(OfxParamHandle paramHandle, OfxTime time);
  OfxStatus (*paramDeleteAllKeys)(OfxParamHandle paramHandle);
  // dstOffset is added to each copied key's time: with 5, a key at 10 lands at 15. A null
  // frameRange copies all the animation.
  OfxStatus (*paramCopy)(OfxParamHandle paramTo, OfxParamHandle paramFrom, OfxTime dstOffset,
                         const OfxRangeD* frameRange);
  // Changes made up to the matching paramEditEnd form one undo step, labelled `name`.
  OfxStatus (*paramEditBegin)(OfxParamSetHandle paramSet, const char* name);
  OfxStatus (*paramEditEnd)(OfxParamSetHandle paramSet);
} OfxParameterSuiteV1;

// Parameter types.
#define kOfxParamTypeInteger "OfxParamTypeInteger"
#define kOfxParamTypeDouble "OfxParamTypeDouble"
#define kOfxParamTypeBoolean "OfxParamTypeBoolean"
// Its value is a zero-based index into the options, so reordering them changes what saved projects
// select.
#define kOfxParamTypeChoice "OfxParamTypeChoice"
#define kOfxParamTypeDouble2D "OfxParamTypeDouble2D"
#define kOfxParamTypeGroup "OfxParamTypeGroup"
#define kOfxParamTypePage "OfxParamTypePage"

// Parameter properties.
#define kOfxParamPropScriptName "OfxParamPropScriptName"
#define kOfxParamPropHint "OfxParamPropHint"
#define kOfxParamPropDefault "OfxParamPropDefault"
#define kOfxParamPropMin "OfxParamPropMin"
#define kOfxParamPropMax "OfxParamPropMax"
// Bounds only the slider's travel; kOfxParamPropMin and kOfxParamPropMax limit the value itself.
#define kOfxParamPropDisplayMin "OfxParamPropDisplayMin"
#define kOfxParamPropDisplayMax "OfxParamPropDisplayMax"
#define kOfxParamPropIncrement "OfxParamPropIncrement"
#define kOfxParamPropDigits "OfxParamPropDigits"
#define kOfxParamPropAnimates "OfxParamPropAnimates"
#define kOfxParamPropChoiceOption "OfxParamPropChoiceOption"
#define kOfxParamPropDoubleType "OfxParamPropDoubleType"
#define kOfxParamDoubleTypeXY "OfxParamDoubleTypeXY"
#define kOfxParamDoubleTypeXYAbsolute "OfxParamDoubleTypeXYAbsolute"
#define kOfxParamPropDefaultCoordinateSystem "OfxParamPropDefaultCoordinateSystem"
#define kOfxParamCoordinatesCanonical "OfxParamCoordinatesCanonical"
// Applies to the default only: 0.5 across a project 1920 wide becomes 960, and values are still
// read in canonical coordinates.
#define kOfxParamCoordinatesNormalised "OfxParamCoordinatesNormalised"

#ifdef __cplusplus
}
#endif

#endif  // LDW_OFX_API_OFX_PARAM_H
