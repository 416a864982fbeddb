// ldwarp.Lens: effect parameter values, and the lens model they give, for points and renders.
#ifndef LDWARP_PYTHON_LENS_H
#define LDWARP_PYTHON_LENS_H

#include <memory>
#include <string>

#include <pybind11/pybind11.h>

#include "lens_model/vorx_ldp_classic_zev_mixed.h"
#include "shot/shot.h"

namespace ldw_python {

using classic_model = vorx_ldp_classic_zev_mixed<brax::vec2d, brax::mat2d>;

// Settings are fixed once made: the model is set from them once, and its mappings may then run on
// many threads at once (the model builds its grid under its own lock).
class lens {
 public:
  explicit lens(ldw::settings values);

  // Every value, keyed ones included (a shot works out each frame's).
  const ldw::settings& values() const { return values_; }
  // The values of one image: an animated lens's frame 0, as `ldwarp render` takes them for a
  // single image.
  ldw::settings image_values() const { return values_.animated() ? values_.at(0) : values_; }
  // The model as the effect sets it from these values.
  classic_model& model() const { return *model_; }
  // Every parameter's value as the effect sees it (the default where unset; a point only where
  // set), keys and all, as one text: equal exactly when the lenses are.
  const std::string& identity() const { return identity_; }

 private:
  ldw::settings values_;
  std::shared_ptr<classic_model> model_;
  std::string identity_;
};

// A frame number: a whole number (an int or numpy's), TypeError otherwise.
int frame_of(const pybind11::handle& frame);

void bind_lens(pybind11::module_& m);

}  // namespace ldw_python

#endif  // LDWARP_PYTHON_LENS_H
