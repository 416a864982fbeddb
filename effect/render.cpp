// The plain render command: one frame at 8 bits, with the frame's record on the stack.
//
// Frame setup makes the output 4 pixels wider and taller than the input and puts the input's
// top-left pixel at output (2, 2), the origin the host passes back as output_origin_x/y. The
// iteration is given minus that origin, so the kernel receives layer positions (output position
// minus origin) and the plain output is the smart output of the same frame with a 2-pixel border.
#include <cstring>

#include "effect/effect.h"
#include "effect/render_frame.h"
#include "host_api/suite_handler.h"
#include "warp/warp_context.h"
#include "warp/warp_kernels.h"

PF_Err render(PF_InData* in_data, PF_ParamDef* params[], PF_LayerDef* output) {
  PF_LayerDef* input = &params[param_input]->u.ld;

  warp_context frame;
  std::memset(&frame, 0, sizeof frame);
  frame.width = input->width;
  frame.height = input->height;
  store_input(in_data, input, frame);

  // Declared before the parameters so that the checkins come first on the way out: the model
  // holds nothing of the host.
  frame_model model(frame);
  render_params checked_out(in_data);

  PF_Err err = checked_out.checkout_fixed();
  if (err == PF_Err_NONE) store_view(checked_out, frame);
  err = feed_model(checked_out, *model, err);

  AEGP_SuiteHandler suites(in_data->pica_basicP);
  if (err == PF_Err_NONE) {
    // The origin is cut to 16 bits as on the smart path; negating the cut value cannot overflow.
    const PF_Point origin = {-static_cast<A_long>(static_cast<A_short>(in_data->output_origin_x)),
                             -static_cast<A_long>(static_cast<A_short>(in_data->output_origin_y))};
    const PF_Rect& area = output->extent_hint;
    err = suites.Iterate8Suite1()->iterate_origin(in_data, 0, area.bottom - area.top, input, &area,
                                                  &origin, &frame, warp_pixel_8, output);
  }

  return end_render(model, checked_out, err);
}
