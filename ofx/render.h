// The render and regions-of-interest actions.
//
// A render window is sampled at the effect's positions (lens_instance.h), in tiles taken one
// after another by the host's threads (multi-thread suite): the source pixels a tile's samples
// read are converted into a small world at the working depth, in the effect's channel order and
// as stored (premultiplied or straight), as `ldwarp render` converts a file of the same pixels;
// every output pixel is the sampler's value at its position, converted back to the output's
// channels, type and alpha convention row by row. A tile's world stays in the processor's cache
// while its rows sample it. The region of interest is the taps of the whole window's samples.
#ifndef LDW_OFX_RENDER_H
#define LDW_OFX_RENDER_H

#include "ofx/lens_instance.h"

namespace ldw_ofx {

void render(lens_instance& instance, OfxPropertySetHandle in_args);
// Returns kOfxStatReplyDefault when the settings give no positions (the render says why).
OfxStatus regions_of_interest(lens_instance& instance, OfxPropertySetHandle in_args,
                              OfxPropertySetHandle out_args);

}  // namespace ldw_ofx

#endif  // LDW_OFX_RENDER_H
