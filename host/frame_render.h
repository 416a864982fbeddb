// Rendering one frame: on the smart path (pre-render, smart render) or the plain path (frame
// setup, render, frame setdown; 8 bits), what the caller chooses and what it gets back.
#pragma once

#include <string>

#include "host/accounting.h"
#include "host_api/ae_effect.h"
#include "pixels/filter.h"
#include "pixels/image.h"
#include "pixels/replay.h"

namespace ldw_host {

enum class RenderPath { kSmart, kPlain };
enum class SamplerMode {
  kNormal,
  // The sampling suites also store the 16.16 position asked for each output pixel.
  kRecording
};

struct RenderOptions {
  int threads = 0;  // 0 = the instance's setting
  SamplerMode sampler = SamplerMode::kNormal;
  // The filter the sampling suites' subpixel_sample (and area_sample) serve for this frame.
  ldw::pixels::Filter filter = ldw::pixels::Filter::kBilinear;
  // When given and of the frame's output size and depth, the frame is rendered into this image
  // (its pixels are not cleared first) and FrameResult::output stays empty: a shot then reuses one
  // output image instead of allocating and clearing one per frame. Otherwise ignored.
  ldw::pixels::Image* into = nullptr;
};

struct FrameResult {
  PF_Err err = PF_Err_NONE;  // the render's result (the pre-render's if that failed)
  std::string return_msg;    // of the failing command, or of the render
  bool display_error = false;
  std::string host_error;
  // Smart path: the layer's size, origin (0, 0). Plain path: frame setup's size, and `origin` is
  // the place of the layer's top-left pixel in it (frame setup's origin).
  ldw::pixels::Image output;
  PF_Point origin{0, 0};
  ldw::pixels::RecordedPositions positions;  // with SamplerMode::kRecording, by output pixel
  Accounting accounting;                     // of the whole frame
  std::string module_output;                 // the module's prints, of every command
  bool ok() const { return err == PF_Err_NONE && host_error.empty() && accounting.clean(); }
};

}  // namespace ldw_host
