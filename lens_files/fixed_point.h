// Decimal text and the host's 16.16 fixed-point numbers (PF_Fixed: a signed 32-bit integer whose
// value is the integer divided by 65536).
#ifndef LDWARP_FIXED_POINT_H
#define LDWARP_FIXED_POINT_H

#include <cstdint>
#include <string>

#include "base/result.h"

namespace ldw {

// Parses a decimal real number ("-1.25", "3", ".5", "2.5e-3") and rounds its exact value to the
// nearest 1/65536, half away from zero. The result is the raw 16.16 integer, which may lie outside
// the int32 range; magnitudes beyond 2^53 are refused. The rounding is done on the decimal digits
// themselves, so a value typed with more digits than a double holds still rounds correctly.
result<std::int64_t> decimal_to_fixed(const std::string& text);

// A double rounded to the nearest 1/65536, half away from zero (d * 65536 is exact, so only the
// one rounding happens). Refuses non-finite values and magnitudes beyond 2^53.
result<std::int64_t> double_to_fixed(double value);

// The exact decimal value of a raw 16.16 number: "3.1399993896484375", "-0.5", "33".
std::string fixed_to_exact_text(std::int64_t raw);

// The shortest decimal text that decimal_to_fixed() turns back into `raw`: 205783 gives "3.14".
std::string fixed_to_short_text(std::int64_t raw);

}  // namespace ldw

#endif  // LDWARP_FIXED_POINT_H
