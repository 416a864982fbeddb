// The plug-in's entry points and the one place where actions are dispatched and where every error
// becomes a status for the host (with a message for the user): nothing raised inside an action
// crosses into the host.
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "ofx/effect_module.h"
#include "ofx/host_suites.h"
#include "ofx/lens_instance.h"
#include "ofx/render.h"

#if defined(_WIN32)
// Both exported functions need C linkage, since the host looks them up by their plain, unmangled
// names.
#define LDW_OFX_EXPORT extern "C" __declspec(dllexport)
#else
#define LDW_OFX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace ldw_ofx {
namespace {

// Hosts tell plug-ins apart by this string together with the major version, so changing either
// makes projects saved with the old pair lose the effect.
constexpr char kIdentifier[] = "org.ldwarp.ClassicLensDistortion";
constexpr unsigned kVersionMajor = 1;
constexpr unsigned kVersionMinor = 0;
constexpr char kGrouping[] = "Transform";
constexpr char kDescription[] =
    "Removes a lens's distortion from filmed plates, or puts it back into rendered images, with "
    "the classic mixed lens model: the same pixels as `ldwarp render` gives for the same plate, "
    "lens and filter.";

// The effect module, from Load to Unload; the host sends those two on one thread, with no other
// action at the same time.
std::unique_ptr<effect_module> g_module;

// Throws instead of returning null, so an action that needs the module before Load, or after
// Unload has reset it, ends as kOfxStatFailed in main_entry.
const effect_module& module() {
  if (!g_module) throw failure(kOfxStatFailed, "the plug-in was not loaded");
  return *g_module;
}

// The entry point receives its handle as const void*, while the suites take a non-const one; only
// the type changes here.
OfxImageEffectHandle effect_of(const void* handle) {
  return static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
}

// Works for a descriptor (describe) as well as for an instance, because the effect suite serves
// both through the same call. A refused handle becomes a failure.
property_set effect_props(OfxImageEffectHandle effect) {
  OfxPropertySetHandle props = nullptr;
  check(suites().effect->getPropertySet(effect, &props), "reading the effect's properties");
  return property_set(props);
}

// Reads back the pointer that create_instance stored. The result is null for a null handle and
// after destroy_instance has cleared the property, so callers must test it or go through
// instance().
lens_instance* instance_of(const void* handle) {
  if (handle == nullptr) return nullptr;
  return static_cast<lens_instance*>(
      effect_props(effect_of(handle)).get_pointer(kOfxPropInstanceData));
}

lens_instance& instance(const void* handle) {
  lens_instance* i = instance_of(handle);
  if (i == nullptr)
    throw failure(kOfxStatErrBadHandle, "the host named an instance it never created");
  return *i;
}

void describe(OfxImageEffectHandle effect) {
  const property_set props = effect_props(effect);
  props.set(kOfxPropLabel, module().name());
  props.set(kOfxImageEffectPluginPropGrouping, kGrouping);
  std::string description = kDescription;
  // The module's own text follows after a blank line, and only when there is some, so the
  // description never ends in empty lines.
  if (!module().about().empty()) description += "\n\n" + module().about();
  props.set(kOfxPropPluginDescription, description);
  props.set_strings(kOfxImageEffectPropSupportedContexts,
                    {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral});
  props.set_strings(kOfxImageEffectPropSupportedPixelDepths,
                    {kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat});
  // The host may ask for any part of the frame: render works on the render window alone, and
  // regions_of_interest names the source area which that part reads.
  props.set(kOfxImageEffectPropSupportsTiles, 1);
  props.set(kOfxImageEffectPropSupportsMultiResolution, 1);
  // One depth for all clips: render throws when the Source and output images differ in depth.
  props.set(kOfxImageEffectPropMultipleClipDepths, 0);
  // Render fetches the Source at the render's own time only, so the host need not offer other
  // frames.
  props.set(kOfxImageEffectPropTemporalClipAccess, 0);
  // Any render on any thread: the instance guards what renders share (lens_instance.h), and the
  // rows of each render go to the host's own threads.
  props.set(kOfxImageEffectPluginRenderThreadSafety, kOfxImageEffectRenderFullySafe);
  props.set(kOfxImageEffectPluginPropHostFrameThreading, 0);
}

void describe_in_context(OfxImageEffectHandle effect, OfxPropertySetHandle in_args) {
  const std::string context = property_set(in_args).get_string(kOfxImageEffectPropContext);
  // Only the two contexts listed in describe get past here; both are given the same clips and
  // parameters.
  if (context != kOfxImageEffectContextFilter && context != kOfxImageEffectContextGeneral)
    throw failure(kOfxStatErrUnsupported, "the plug-in has no context \"" + context + "\"");
  const OfxImageEffectSuiteV1& fx = *suites().effect;
  for (const char* name : {kOfxImageEffectSimpleSourceClipName, kOfxImageEffectOutputClipName}) {
    OfxPropertySetHandle clip = nullptr;
    check(fx.clipDefine(effect, name, &clip), std::string("defining the clip ") + name);
    const property_set props(clip);
    // These are the two layouts render can read and write; it refuses an image with other
    // components.
    props.set_strings(kOfxImageEffectPropSupportedComponents,
                      {kOfxImageComponentRGBA, kOfxImageComponentRGB});
    props.set(kOfxImageEffectPropSupportsTiles, 1);
  }
  OfxParamSetHandle params = nullptr;
  check(fx.getParamSet(effect, &params), "fetching the parameter set");
  define_params(params, module().params());
}

void create_instance(OfxImageEffectHandle effect) {
  // The unique_ptr owns the instance until the host's property holds the pointer. If set_pointer
  // throws, the instance is freed here; releasing it earlier would leak it.
  auto made = std::make_unique<lens_instance>(effect, module());
  effect_props(effect).set_pointer(kOfxPropInstanceData, made.get());
  made.release();
}

void destroy_instance(OfxImageEffectHandle effect) {
  // Ownership is taken back before the property is cleared, so the instance is freed at the end of
  // the scope even if clearing throws. A null pointer is simply not deleted.
  std::unique_ptr<lens_instance> gone(instance_of(effect));
  effect_props(effect).set_pointer(kOfxPropInstanceData, nullptr);
}

void region_of_definition(const void* handle, OfxPropertySetHandle in_args,
                          OfxPropertySetHandle out_args) {
  const OfxRectD rod =
      instance(handle).region_of_definition(property_set(in_args).get_double(kOfxPropTime));
  property_set(out_args).set_doubles(kOfxImageEffectPropRegionOfDefinition,
                                     {rod.x1, rod.y1, rod.x2, rod.y2});
}

// The output keeps the source's alpha convention; an opaque RGBA source gets transparent pixels
// where the lens pulls the outside in, in straight colour as the sampler gives it.
void clip_preferences(const void* handle, OfxPropertySetHandle out_args) {
  OfxPropertySetHandle clip = nullptr;
  check(suites().effect->clipGetPropertySet(instance(handle).source(), &clip),
        "reading the Source clip");
  const property_set source(clip);
  const std::string premultiplication =
      source.get_string_or(kOfxImageEffectPropPreMultiplication, kOfxImageAlphaUnPremultiplied);
  const std::string components =
      source.get_string_or(kOfxImageEffectPropComponents, kOfxImageComponentRGBA);
  // RGB is declared opaque whatever the source says of premultiplication. RGBA stays premultiplied
  // only if the source is; an RGBA source marked opaque therefore comes out as unpremultiplied.
  const char* out = components == kOfxImageComponentRGB ? kOfxImageOpaque
                    : premultiplication == kOfxImageAlphaPremultiplied
                        ? kOfxImageAlphaPremultiplied
                        : kOfxImageAlphaUnPremultiplied;
  property_set(out_args).set(kOfxImageEffectPropPreMultiplication, out);
}

OfxStatus dispatch(const char* action, const void* handle, OfxPropertySetHandle in_args,
                   OfxPropertySetHandle out_args) {
  const auto is = [action](const char* name) { return std::strcmp(action, name) == 0; };
  if (is(kOfxImageEffectActionRender)) {
    lens_instance& i = instance(handle);
    render(i, in_args);
    // Reached only when render did not throw. The exchange reads and resets the flag in one step,
    // so of several renders finishing together just one clears the message, and a render with no
    // message pending makes no call to the host.
    if (i.message_shown.exchange(false)) clear_persistent_message(i.handle());
    return kOfxStatOK;
  }
  if (is(kOfxImageEffectActionGetRegionsOfInterest))
    return regions_of_interest(instance(handle), in_args, out_args);
  if (is(kOfxImageEffectActionGetRegionOfDefinition)) {
    region_of_definition(handle, in_args, out_args);
    return kOfxStatOK;
  }
  if (is(kOfxImageEffectActionGetClipPreferences)) {
    clip_preferences(handle, out_args);
    return kOfxStatOK;
  }
  if (is(kOfxActionLoad)) {
    // The suites come first, as everything else talks to the host through them. A repeated Load
    // keeps the module it already has.
    fetch_suites();
    if (!g_module) g_module = effect_module::load();
    return kOfxStatOK;
  }
  if (is(kOfxActionUnload)) {
    g_module.reset();
    return kOfxStatOK;
  }
  if (is(kOfxActionDescribe)) {
    describe(effect_of(handle));
    return kOfxStatOK;
  }
  if (is(kOfxImageEffectActionDescribeInContext)) {
    describe_in_context(effect_of(handle), in_args);
    return kOfxStatOK;
  }
  if (is(kOfxActionCreateInstance)) {
    create_instance(effect_of(handle));
    return kOfxStatOK;
  }
  if (is(kOfxActionDestroyInstance)) {
    destroy_instance(effect_of(handle));
    return kOfxStatOK;
  }
  if (is(kOfxActionPurgeCaches)) {
    instance(handle).purge();
    return kOfxStatOK;
  }
  // Identity, sequence renders, parameter changes: the host's defaults.
  return kOfxStatReplyDefault;
}

// True for every action but these five, unknown ones included. Load and Unload concern the whole
// plug-in, the describe actions carry a descriptor, and during CreateInstance the instance pointer
// is not stored until the last step, so none of them has an instance to look up.
bool is_instance_action(const char* action) {
  return std::strcmp(action, kOfxActionLoad) != 0 && std::strcmp(action, kOfxActionUnload) != 0 &&
         std::strcmp(action, kOfxActionDescribe) != 0 &&
         std::strcmp(action, kOfxImageEffectActionDescribeInContext) != 0 &&
         std::strcmp(action, kOfxActionCreateInstance) != 0;
}

// What went wrong, where the user sees it: on the instance, kept until its next good render, or as
// a plain message about the descriptor or the plug-in.
void report(const char* action, const void* handle, const std::string& text) {
  // Without these suites, as when fetching them failed in Load, no message can be posted and the
  // host gets the status alone.
  if (suites().effect == nullptr || suites().property == nullptr) return;
  void* about = const_cast<void*>(handle);
  // Looking up the instance can itself throw, for example on a bad handle. That is swallowed so
  // that the first error is still posted below as a plain message.
  try {
    lens_instance* i = is_instance_action(action) ? instance_of(handle) : nullptr;
    if (i != nullptr) {
      // Set only if the message was posted; the next good render sees the flag and clears the
      // message.
      if (post_error(about, text)) i->message_shown = true;
      return;
    }
  } catch (...) {
  }
  post_error(about, text);
}

OfxStatus main_entry(const char* action, const void* handle, OfxPropertySetHandle in_args,
                     OfxPropertySetHandle out_args) {
  // Checked before dispatch, which hands the name to strcmp.
  if (action == nullptr) return kOfxStatErrValue;
  // The outer try catches what the inner handlers raise while reporting, such as a failed
  // allocation for the message text, and exceptions not derived from std::exception. Inside,
  // bad_alloc must stand before std::exception, its base, or running out of memory would be
  // returned as kOfxStatFailed.
  try {
    try {
      return dispatch(action, handle, in_args, out_args);
    } catch (const failure& f) {
      report(action, handle, f.what());
      return f.status();
    } catch (const std::bad_alloc&) {
      report(action, handle, "out of memory");
      return kOfxStatErrMemory;
    } catch (const std::exception& e) {
      report(action, handle, e.what());
      return kOfxStatFailed;
    }
  } catch (...) {
    return kOfxStatFailed;
  }
}

// The host calls this before it sends Load, so the host pointer is in place when the suites are
// fetched.
void set_host_entry(OfxHost* host) {
  set_host(host);
}

// The values follow the field order of OfxPlugin. The object is static because the host keeps
// using the pointer it gets from OfxGetPlugin.
OfxPlugin g_plugin = {kOfxImageEffectPluginApi,
                      kOfxImageEffectPluginApiVersion,
                      kIdentifier,
                      kVersionMajor,
                      kVersionMinor,
                      set_host_entry,
                      main_entry};

}  // namespace
}  // namespace ldw_ofx

// Must agree with the indices OfxGetPlugin answers: one plug-in means index 0 only.
LDW_OFX_EXPORT int OfxGetNumberOfPlugins(void) {
  return 1;
}

// Any index but 0, negative ones included, gives null.
LDW_OFX_EXPORT OfxPlugin* OfxGetPlugin(int nth) {
  return nth == 0 ? &ldw_ofx::g_plugin : nullptr;
}
