/*
 * Builds a lens's JSON text in memory, then hands it whole to the atomic writer, whose status the
 * caller gets.
 */
#include "solve/lens_file.h"

#include <nlohmann/json.hpp>

#include "plates/atomic_write.h"

namespace ldw::solve {

std::string lens_json(const lens& l) {
  // Keeps the keys in insertion order; plain json would sort them by name.
  nlohmann::ordered_json doc;
  doc[brax::effect_name(brax::lens_field::filmback_width)] = l.film.width_cm;
  doc[brax::effect_name(brax::lens_field::filmback_height)] = l.film.height_cm;
  for (int i = 0; i < num_lens_parameters; ++i)
    doc[info(static_cast<lens_parameter>(i)).name] = l.values[i];
  // dump writes a NaN or infinity as null.
  return doc.dump(2) + "\n";
}

status write_lens_file(const std::string& path, const lens& l) {
  const std::string text = lens_json(l);
  return write_file_atomically(path, text);
}

}  // namespace ldw::solve
