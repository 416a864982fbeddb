// The classic model plug-in, created for the tool.
#ifndef LDWARP_MODEL_FACTORY_H
#define LDWARP_MODEL_FACTORY_H

#include <memory>

#include "lens_model/vorx_ld_plugin.h"

namespace ldw {

std::unique_ptr<vorx_ld_plugin> make_classic_model();

}  // namespace ldw

#endif  // LDWARP_MODEL_FACTORY_H
