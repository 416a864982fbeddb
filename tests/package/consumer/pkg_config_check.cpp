// Built with `pkg-config --cflags --libs ldwarp` alone: opens the installed effect through the
// shot library and finds its "Distortion" parameter.
#include <cstdio>

#include "shot/shot.h"

int main() {
  auto fx = ldw::effect::open({EFFECT_MODULE, 1});
  if (!fx) {
    std::fprintf(stderr, "pkg-config check: %s\n", fx.message().c_str());
    return 1;
  }
  for (const ldw::param_descriptor& d : (*fx)->parameters())
    if (d.name == "Distortion") return 0;
  std::fprintf(stderr, "pkg-config check: no parameter \"Distortion\"\n");
  return 1;
}
