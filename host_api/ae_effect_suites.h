// The suites the effect acquires, by name and version, with their function tables.
#pragma once

#include "host_api/ae_effect.h"

extern "C" {

#define kPFANSISuite "PF ANSI Suite"
#define kPFANSISuiteVersion1 1

#define kPFHandleSuite "PF Handle Suite"
#define kPFHandleSuiteVersion2 2

#define kPFWorldSuite "PF World Suite"
#define kPFWorldSuiteVersion2 2

#define kPFIterate8Suite "PF Iterate8 Suite"
#define kPFIterate8SuiteVersion1 1
// Lower-case i, as the host spells them.
#define kPFIterate16Suite "PF iterate16 Suite"
#define kPFIterate16SuiteVersion1 1
#define kPFIterateFloatSuite "PF iterateFloat Suite"
#define kPFIterateFloatSuiteVersion1 1

#define kPFSampling8Suite "PF Sampling8 Suite"
#define kPFSampling8SuiteVersion1 1
#define kPFSampling16Suite "PF Sampling16 Suite"
#define kPFSampling16SuiteVersion1 1
#define kPFSamplingFloatSuite "PF SamplingFloat Suite"
#define kPFSamplingFloatSuiteVersion1 1

typedef struct {
  int (*sprintf)(A_char* buffer, const A_char* format, ...);
  A_char* (*strcpy)(A_char* dest, const A_char* src);
} PF_ANSICallbacksSuite1;

typedef struct {
  PF_Handle (*host_new_handle)(A_HandleSize size);
  void* (*host_lock_handle)(PF_Handle handle);
  void (*host_unlock_handle)(PF_Handle handle);
  void (*host_dispose_handle)(PF_Handle handle);
  A_HandleSize (*host_get_handle_size)(PF_Handle handle);
} PF_HandleSuite2;

typedef struct {
  PF_Err (*PF_NewWorld)(PF_ProgPtr effect_ref, A_long width, A_long height, PF_Boolean clear_pix,
                        PF_PixelFormat pixel_format, PF_EffectWorld* world);
  PF_Err (*PF_DisposeWorld)(PF_ProgPtr effect_ref, PF_EffectWorld* world);
  PF_Err (*PF_GetPixelFormat)(const PF_EffectWorld* world, PF_PixelFormat* pixel_format);
} PF_WorldSuite2;

// Pixel functions: called once per destination pixel, possibly on several threads at once. A
// non-zero result ends the iteration and becomes its result.
typedef PF_Err (*PF_IteratePixel8Func)(void* refcon, A_long x, A_long y, PF_Pixel* in,
                                       PF_Pixel* out);
typedef PF_Err (*PF_IteratePixel16Func)(void* refcon, A_long x, A_long y, PF_Pixel16* in,
                                        PF_Pixel16* out);
typedef PF_Err (*PF_IteratePixelFloatFunc)(void* refcon, A_long x, A_long y, PF_PixelFloat* in,
                                           PF_PixelFloat* out);

// `area` null means the whole destination. With `iterate_origin` the pixel function receives the
// destination position plus `origin`, and `in` is the source pixel there.
#define LDW_DECLARE_ITERATE_SUITE(suite, pixel_func)                                             \
  typedef struct {                                                                               \
    PF_Err (*iterate)(PF_InData * in_data, A_long progress_base, A_long progress_final,          \
                      PF_EffectWorld* src, const PF_Rect* area, void* refcon, pixel_func pix_fn, \
                      PF_EffectWorld* dst);                                                      \
    PF_Err (*iterate_origin)(PF_InData * in_data, A_long progress_base, A_long progress_final,   \
                             PF_EffectWorld* src, const PF_Rect* area, const PF_Point* origin,   \
                             void* refcon, pixel_func pix_fn, PF_EffectWorld* dst);              \
  } suite;

LDW_DECLARE_ITERATE_SUITE(PF_Iterate8Suite1, PF_IteratePixel8Func)
LDW_DECLARE_ITERATE_SUITE(PF_iterate16Suite1, PF_IteratePixel16Func)
LDW_DECLARE_ITERATE_SUITE(PF_iterateFloatSuite1, PF_IteratePixelFloatFunc)
#undef LDW_DECLARE_ITERATE_SUITE

typedef struct {
  A_long xfer;
  A_long rand_seed;
  A_u_char opacity;
  PF_Boolean rgb_only;
  A_u_short opacitySu;
} PF_CompositeMode;

// Sampling parameters; only `src` matters to the samplers of this project.
typedef struct {
  PF_Fixed x_radius;
  PF_Fixed y_radius;
  PF_Fixed area;
  PF_EffectWorld* src;
  PF_SampleEdgeBehav samp_behave;
  A_long allow_asynch;
  A_long motion_blur;
  PF_CompositeMode comp_mode;
  PF_PixelPtr mask0;
  A_u_char* fcm_table;
  A_u_char* fcd_table;
  A_long reserved[8];
} PF_SampPB;

// Positions are 16.16 in source pixels; integer (i, j) is the centre of pixel (i, j).
typedef struct {
  PF_Err (*nn_sample)(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params,
                      PF_Pixel* dst_pixel);
  PF_Err (*subpixel_sample)(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params,
                            PF_Pixel* dst_pixel);
  PF_Err (*area_sample)(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params,
                        PF_Pixel* dst_pixel);
} PF_Sampling8Suite1;

typedef struct {
  PF_Err (*nn_sample16)(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params,
                        PF_Pixel16* dst_pixel);
  PF_Err (*subpixel_sample16)(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y,
                              const PF_SampPB* params, PF_Pixel16* dst_pixel);
  PF_Err (*area_sample16)(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params,
                          PF_Pixel16* dst_pixel);
} PF_Sampling16Suite1;

typedef struct {
  PF_Err (*nn_sample_float)(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params,
                            PF_PixelFloat* dst_pixel);
  PF_Err (*subpixel_sample_float)(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y,
                                  const PF_SampPB* params, PF_PixelFloat* dst_pixel);
  PF_Err (*area_sample_float)(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y,
                              const PF_SampPB* params, PF_PixelFloat* dst_pixel);
} PF_SamplingFloatSuite1;

}  // extern "C"

// Every suite above by name and version, in one order: the effect's suite cache and our host both
// index their per-suite state by it.
enum EffectSuite {
  kEffectSuiteANSI,
  kEffectSuiteHandle,
  kEffectSuiteWorld,
  kEffectSuiteIterate8,
  kEffectSuiteIterate16,
  kEffectSuiteIterateFloat,
  kEffectSuiteSampling8,
  kEffectSuiteSampling16,
  kEffectSuiteSamplingFloat,
  kEffectSuiteCount
};

struct EffectSuiteName {
  const char* name;
  int32_t version;
};

inline constexpr EffectSuiteName kEffectSuites[kEffectSuiteCount] = {
    {kPFANSISuite, kPFANSISuiteVersion1},
    {kPFHandleSuite, kPFHandleSuiteVersion2},
    {kPFWorldSuite, kPFWorldSuiteVersion2},
    {kPFIterate8Suite, kPFIterate8SuiteVersion1},
    {kPFIterate16Suite, kPFIterate16SuiteVersion1},
    {kPFIterateFloatSuite, kPFIterateFloatSuiteVersion1},
    {kPFSampling8Suite, kPFSampling8SuiteVersion1},
    {kPFSampling16Suite, kPFSampling16SuiteVersion1},
    {kPFSamplingFloatSuite, kPFSamplingFloatSuiteVersion1},
};
