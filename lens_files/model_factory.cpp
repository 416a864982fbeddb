/*
 * Each call creates a fresh classic model, owned by the caller through the base interface.
 */
#include "lens_files/model_factory.h"

#include "lens_model/vorx_ldp_classic_zev_mixed.h"

namespace ldw {

std::unique_ptr<vorx_ld_plugin> make_classic_model() {
  return std::make_unique<vorx_ldp_classic_zev_mixed<brax::vec2d, brax::mat2d>>();
}

}  // namespace ldw
