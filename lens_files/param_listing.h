// The effect's parameter table as `ldwarp params` shows it.
#ifndef LDWARP_PARAM_LISTING_H
#define LDWARP_PARAM_LISTING_H

#include <string>

#include "lens_files/param_values.h"

namespace ldw {

// The parameter table as a text table and as a JSON array.
std::string parameters_text(const param_table& table);
std::string parameters_json(const param_table& table);

}  // namespace ldw

#endif  // LDWARP_PARAM_LISTING_H
