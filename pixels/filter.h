// The reconstruction filters the subpixel sampler can use, their names, and the one dispatch from a
// filter known at run time to code written once as a template over it.
//
//   bilinear  the four neighbours, what the host's subpixel sampler has always served (default)
//   bicubic   Catmull-Rom (Keys' cubic, a = -0.5) on the 4 x 4 neighbours
//   lanczos3  the three-lobed Lanczos window on the 6 x 6 neighbours, its weights normalised
#pragma once

#include <cstring>
#include <utility>

namespace ldw {
namespace pixels {

enum class Filter { kBilinear, kBicubic, kLanczos3 };
inline constexpr Filter kFilters[] = {Filter::kBilinear, Filter::kBicubic, Filter::kLanczos3};
inline constexpr int kFilterCount = 3;

// A filter as a value, for generic lambdas: [](auto tag) { constexpr Filter f =
// decltype(tag)::kFilter; }.
template <Filter F>
struct FilterTag {
  static constexpr Filter kFilter = F;
};

// Calls f(FilterTag<F>{}) with F = `filter`, and returns what it returns.
template <class Fn>
decltype(auto) dispatch_filter(Filter filter, Fn&& f) {
  switch (filter) {
    case Filter::kBicubic:
      return std::forward<Fn>(f)(FilterTag<Filter::kBicubic>{});
    case Filter::kLanczos3:
      return std::forward<Fn>(f)(FilterTag<Filter::kLanczos3>{});
    case Filter::kBilinear:
    default:
      return std::forward<Fn>(f)(FilterTag<Filter::kBilinear>{});
  }
}

// "bilinear", "bicubic" or "lanczos3".
inline const char* filter_name(Filter filter) {
  switch (filter) {
    case Filter::kBicubic:
      return "bicubic";
    case Filter::kLanczos3:
      return "lanczos3";
    case Filter::kBilinear:
    default:
      return "bilinear";
  }
}
// The filter of that name; false for any other name.
inline bool filter_of_name(const char* name, Filter* filter) {
  for (Filter f : kFilters)
    if (name != nullptr && std::strcmp(name, filter_name(f)) == 0) {
      *filter = f;
      return true;
    }
  return false;
}

}  // namespace pixels
}  // namespace ldw
