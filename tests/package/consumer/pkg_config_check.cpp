// Built with `c++ -std=c++17 pkg_config_check.cpp $(pkg-config --cflags --libs ldwarp)` alone, as
// library.md gives the command: opens the installed effect (its path the first argument) through
// the shot library, finds its "Distortion" parameter, and maps a point through the lens model.
#include <cstdio>
#include <sstream>

#include "shot/shot.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto fx = ldw::effect::open({argv[1], 1});
  if (!fx) {
    std::fprintf(stderr, "pkg-config check: %s\n", fx.message().c_str());
    return 1;
  }
  bool found = false;
  for (const ldw::param_descriptor& d : (*fx)->parameters())
    found = found || d.name == "Distortion";
  if (!found) {
    std::fprintf(stderr, "pkg-config check: no parameter \"Distortion\"\n");
    return 1;
  }
  // The centre of the filmback stays where it is, whatever the lens.
  ldw::map_request request;
  request.sets = {"Distortion=0.1"};
  std::istringstream in("0.5 0.5\n");
  std::ostringstream out;
  ldw::status mapped = ldw::map_points(request, in, out, "the check");
  if (!mapped || out.str() != "0.5 0.5\n") {
    std::fprintf(stderr, "pkg-config check: map_points gave \"%s\" (%s)\n", out.str().c_str(),
                 mapped.message().c_str());
    return 1;
  }
  return 0;
}
