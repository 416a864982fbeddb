// The classic model plug-in, driven through its interface the way the effect drives it, for
// mapping layer pixels of one image size through a lens.
#ifndef LDWARP_SOLVE_LENS_EVALUATOR_H
#define LDWARP_SOLVE_LENS_EVALUATOR_H

#include <memory>

#include "lens_model/vorx_ld_plugin.h"
#include "solve/lens_parameters.h"
#include "solve/pixel_frame.h"

namespace ldw::solve {

class lens_evaluator {
 public:
  lens_evaluator(const pixel_frame& frame, const filmback& film);

  // Gives the plug-in the filmback, `values` and the effect's fixed lens data, then initializes
  // it, as the effect does before a frame.
  void configure(const lens_values& values);

  // The undistorted position of the distorted layer point `p` (the model's undistort), in layer
  // pixels. Requires configure.
  layer_point undistort(const layer_point& p) const;

  const pixel_frame& frame() const { return frame_; }

 private:
  pixel_frame frame_;
  filmback film_;
  std::unique_ptr<vorx_ld_plugin> model_;
};

}  // namespace ldw::solve

#endif  // LDWARP_SOLVE_LENS_EVALUATOR_H
