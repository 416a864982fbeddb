// The filter the host's subpixel sampler reconstructs the layer with, when the effect samples it.
#ifndef LDWARP_SAMPLE_FILTER_H
#define LDWARP_SAMPLE_FILTER_H

namespace ldw {

// bilinear: the four neighbours, alpha-weighted (what the effect's sampling asks for; default).
// bicubic: Catmull-Rom on 4 x 4 neighbours. lanczos3: Lanczos-3 on 6 x 6 neighbours. Both weight
// colour by alpha the same way, and give the pixel itself at integer positions.
enum class sample_filter { bilinear, bicubic, lanczos3 };

}  // namespace ldw

#endif  // LDWARP_SAMPLE_FILTER_H
