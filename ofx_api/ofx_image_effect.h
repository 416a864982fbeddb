// Our own declarations of the OpenFX image-effect API: the image-effect suite, its handles, the
// image-effect actions, contexts, clips, images and their properties.
#ifndef LDW_OFX_API_OFX_IMAGE_EFFECT_H
#define LDW_OFX_API_OFX_IMAGE_EFFECT_H

#include <stddef.h>

#include "ofx_api/ofx_core.h"
#include "ofx_api/ofx_param.h"

#ifdef __cplusplus
extern "C" {
#endif

// Sets out the binary contract by which an image effect and its host trade pictures: a table of
// host functions plus the strings that name actions, properties and their values. The plug-in gets
// the table through OfxHost's fetchSuite, and the host drives the plug-in by passing action
// strings to its mainEntry. An effect handle leads to a clip, and a clip and a time lead to an
// image, which is itself a property set whose pixels and layout are read by name. Strings are
// matched by content, so their spelling binds as firmly as the order of the table's members.
typedef struct OfxImageEffectStruct* OfxImageEffectHandle;
typedef struct OfxImageClipStruct* OfxImageClipHandle;
typedef struct OfxImageMemoryStruct* OfxImageMemoryHandle;

#define kOfxImageEffectPluginApi "OfxImageEffectPluginAPI"
#define kOfxImageEffectPluginApiVersion 1

#define kOfxImageEffectSuite "OfxImageEffectSuite"

// The host fills this table and the plug-in calls through it by member position, so moving or
// dropping a member, even an unused one, would send later calls to the wrong function.
typedef struct OfxImageEffectSuiteV1 {
  OfxStatus (*getPropertySet)(OfxImageEffectHandle imageEffect, OfxPropertySetHandle* propHandle);
  OfxStatus (*getParamSet)(OfxImageEffectHandle imageEffect, OfxParamSetHandle* paramSet);
  OfxStatus (*clipDefine)(OfxImageEffectHandle imageEffect, const char* name,
                          OfxPropertySetHandle* propertySet);
  OfxStatus (*clipGetHandle)(OfxImageEffectHandle imageEffect, const char* name,
                             OfxImageClipHandle* clip, OfxPropertySetHandle* propertySet);
  OfxStatus (*clipGetPropertySet)(OfxImageClipHandle clip, OfxPropertySetHandle* propHandle);
  // `region` in canonical coordinates, or null for everything the host would hand over.
  OfxStatus (*clipGetImage)(OfxImageClipHandle clip, OfxTime time, const OfxRectD* region,
                            OfxPropertySetHandle* imageHandle);
  // Takes the property set that clipGetImage handed out. The image's data pointer is invalid
  // afterwards, so release comes after the last pixel access, and each fetched image needs its own
  // release on error paths too.
  OfxStatus (*clipReleaseImage)(OfxPropertySetHandle imageHandle);
  OfxStatus (*clipGetRegionOfDefinition)(OfxImageClipHandle clip, OfxTime time, OfxRectD* bounds);
  // Returns a plain int rather than a status: nonzero asks a running render to stop early, zero
  // lets it carry on.
  int (*abort)(OfxImageEffectHandle imageEffect);
  OfxStatus (*imageMemoryAlloc)(OfxImageEffectHandle instanceHandle, size_t nBytes,
                                OfxImageMemoryHandle* memoryHandle);
  OfxStatus (*imageMemoryFree)(OfxImageMemoryHandle memoryHandle);
  // Memory from imageMemoryAlloc is reached only through a lock, and the pointer returned here
  // holds until the matching unlock.
  OfxStatus (*imageMemoryLock)(OfxImageMemoryHandle memoryHandle, void** returnedPtr);
  OfxStatus (*imageMemoryUnlock)(OfxImageMemoryHandle memoryHandle);
} OfxImageEffectSuiteV1;

// Image-effect actions.
#define kOfxImageEffectActionDescribeInContext "OfxImageEffectActionDescribeInContext"
#define kOfxImageEffectActionGetClipPreferences "OfxImageEffectActionGetClipPreferences"
#define kOfxImageEffectActionGetRegionOfDefinition "OfxImageEffectActionGetRegionOfDefinition"
#define kOfxImageEffectActionGetRegionsOfInterest "OfxImageEffectActionGetRegionsOfInterest"
// The plug-in answers kOfxStatOK after naming a clip to pass through in its place, or
// kOfxStatReplyDefault to have the render action called.
#define kOfxImageEffectActionIsIdentity "OfxImageEffectActionIsIdentity"
#define kOfxImageEffectActionBeginSequenceRender "OfxImageEffectActionBeginSequenceRender"
#define kOfxImageEffectActionRender "OfxImageEffectActionRender"
#define kOfxImageEffectActionEndSequenceRender "OfxImageEffectActionEndSequenceRender"

// Contexts.
#define kOfxImageEffectPropContext "OfxImageEffectPropContext"
#define kOfxImageEffectContextFilter "OfxImageEffectContextFilter"
#define kOfxImageEffectContextGeneral "OfxImageEffectContextGeneral"

// The effect descriptor.
#define kOfxImageEffectPluginPropGrouping "OfxImageEffectPluginPropGrouping"
#define kOfxImageEffectPropSupportedContexts "OfxImageEffectPropSupportedContexts"
#define kOfxImageEffectPropSupportedPixelDepths "OfxImageEffectPropSupportedPixelDepths"
#define kOfxImageEffectPropSupportsTiles "OfxImageEffectPropSupportsTiles"
#define kOfxImageEffectPropSupportsMultiResolution "OfxImageEffectPropSupportsMultiResolution"
#define kOfxImageEffectPropMultipleClipDepths "OfxImageEffectPropMultipleClipDepths"
#define kOfxImageEffectPluginRenderThreadSafety "OfxImageEffectPluginRenderThreadSafety"
#define kOfxImageEffectRenderUnsafe "OfxImageEffectRenderUnsafe"
#define kOfxImageEffectRenderInstanceSafe "OfxImageEffectRenderInstanceSafe"
#define kOfxImageEffectRenderFullySafe "OfxImageEffectRenderFullySafe"
// Matters only with kOfxImageEffectRenderFullySafe: 1 lets the host split one frame among several
// simultaneous render calls, 0 leaves any such splitting to the plug-in.
#define kOfxImageEffectPluginPropHostFrameThreading "OfxImageEffectPluginPropHostFrameThreading"
#define kOfxImageEffectPropTemporalClipAccess "OfxImageEffectPropTemporalClipAccess"

// Pixel depths and components.
#define kOfxBitDepthByte "OfxBitDepthByte"
// Unsigned 16-bit with white at 65535, whereas PF_Pixel16 in pixels/depth.h has white at 32768, so
// values need rescaling between the two: 65535 here corresponds to 32768 there.
#define kOfxBitDepthShort "OfxBitDepthShort"
#define kOfxBitDepthHalf "OfxBitDepthHalf"
#define kOfxBitDepthFloat "OfxBitDepthFloat"
// Channels lie in memory as red, green, blue, alpha, while the pixel types of pixels/depth.h put
// alpha first, so a plain copy would shift every channel.
#define kOfxImageComponentRGBA "OfxImageComponentRGBA"
#define kOfxImageComponentRGB "OfxImageComponentRGB"
#define kOfxImageComponentAlpha "OfxImageComponentAlpha"

// Clips.
#define kOfxImageEffectSimpleSourceClipName "Source"
#define kOfxImageEffectOutputClipName "Output"
#define kOfxImageEffectPropSupportedComponents "OfxImageEffectPropSupportedComponents"
#define kOfxImageClipPropOptional "OfxImageClipPropOptional"
#define kOfxImageClipPropIsMask "OfxImageClipPropIsMask"
#define kOfxImageClipPropConnected "OfxImageClipPropConnected"
#define kOfxImageEffectPropPreMultiplication "OfxImageEffectPropPreMultiplication"
#define kOfxImageOpaque "OfxImageOpaque"
#define kOfxImageAlphaPremultiplied "OfxImageAlphaPremultiplied"
#define kOfxImageAlphaUnPremultiplied "OfxImageAlphaUnPremultiplied"

// Images (and the clips they come from).
#define kOfxImagePropData "OfxImagePropData"
// Four ints in pixels, half-open, giving the area the data really covers. This can differ from the
// region of definition, so addresses are worked out from these bounds.
#define kOfxImagePropBounds "OfxImagePropBounds"
#define kOfxImagePropRegionOfDefinition "OfxImagePropRegionOfDefinition"
// Byte step from one row to the next one up; it can include padding and can be negative. Pixel (x,
// y) is at data + (y - y1) * rowBytes + (x - x1) * pixel size. Unpadded float RGBA rows 1920 wide
// step by 30720, or by -30720 when stored top row first.
#define kOfxImagePropRowBytes "OfxImagePropRowBytes"
#define kOfxImagePropPixelAspectRatio "OfxImagePropPixelAspectRatio"
#define kOfxImagePropField "OfxImagePropField"
#define kOfxImagePropUniqueIdentifier "OfxImagePropUniqueIdentifier"
#define kOfxImageFieldNone "OfxFieldNone"
#define kOfxImageEffectPropPixelDepth "OfxImageEffectPropPixelDepth"
#define kOfxImageEffectPropComponents "OfxImageEffectPropComponents"
// Two doubles, x and y, that take canonical coordinates to pixels; x is also divided by the pixel
// aspect ratio. At scale 0.5, canonical x = 1920 is pixel 960 with square pixels and 480 with
// aspect 2.
#define kOfxImageEffectPropRenderScale "OfxImageEffectPropRenderScale"

// Render and region actions' arguments.
#define kOfxImageEffectPropRenderWindow "OfxImageEffectPropRenderWindow"
#define kOfxImageEffectPropFieldToRender "OfxImageEffectPropFieldToRender"
#define kOfxImageEffectPropSequentialRenderStatus "OfxImageEffectPropSequentialRenderStatus"
#define kOfxImageEffectPropInteractiveRenderStatus "OfxImageEffectPropInteractiveRenderStatus"
#define kOfxImageEffectPropRegionOfDefinition "OfxImageEffectPropRegionOfDefinition"
// Doubles in canonical coordinates, unlike the render window, which is ints in pixels; mixing them
// goes unnoticed at scale 1 with square pixels and fails on proxies.
#define kOfxImageEffectPropRegionOfInterest "OfxImageEffectPropRegionOfInterest"
// The region of interest of clip NAME is the property kOfxImageClipPropRoI_ followed by NAME.
#define kOfxImageClipPropRoI_ "OfxImageClipPropRoI_"

// The project.
#define kOfxImageEffectPropProjectSize "OfxImageEffectPropProjectSize"
#define kOfxImageEffectPropProjectOffset "OfxImageEffectPropProjectOffset"
#define kOfxImageEffectPropProjectExtent "OfxImageEffectPropProjectExtent"
#define kOfxImageEffectPropPixelAspectRatio "OfxImageEffectPropPixelAspectRatio"

#ifdef __cplusplus
}
#endif

#endif  // LDW_OFX_API_OFX_IMAGE_EFFECT_H
