/*
 * Converts decimal text and doubles to raw integers counted in 1/65536, and such integers back to
 * text. Text is parsed into a string of decimal digits and an exponent, so the value is scaled and
 * rounded once without passing through a double. The short form is found by trial: the number is
 * written with more and more decimals until the parser returns the same integer, so the printer
 * depends on the parser's rounding and limits.
 */
#include "lens_files/fixed_point.h"

#include <cctype>
#include <cmath>

#include "lens_files/excerpt.h"

namespace ldw {
namespace {

// A double holds every integer up to 2^53 exactly, so double_to_fixed() compares against this
// limit without rounding it.
constexpr std::int64_t max_magnitude = std::int64_t{1} << 53;

// Decimal digits (most significant first) times a small factor, as decimal digits.
std::string multiply_digits(const std::string& digits, unsigned factor) {
  // A factor below 2^32 has at most 10 digits, so the product fits in 10 extra places; the unused
  // ones are cut off on return.
  std::string out(digits.size() + 10, '0');
  std::uint64_t carry = 0;
  std::size_t o = out.size();
  for (std::size_t i = digits.size(); i-- > 0;) {
    std::uint64_t v = static_cast<std::uint64_t>(digits[i] - '0') * factor + carry;
    out[--o] = static_cast<char>('0' + v % 10);
    carry = v / 10;
  }
  while (carry) {
    out[--o] = static_cast<char>('0' + carry % 10);
    carry /= 10;
  }
  return out.substr(o);
}

}  // namespace

result<std::int64_t> decimal_to_fixed(const std::string& text) {
  auto bad = [&] { return error{"\"" + text_excerpt(text) + "\" is not a number"}; };
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // value = digits * 10^exponent
  std::string digits;
  long exponent = 0;
  bool any_digit = false;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    digits += text[i++];
    any_digit = true;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      digits += text[i++];
      --exponent;
      any_digit = true;
    }
  }
  if (!any_digit) return bad();
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) exp_negative = text[i++] == '-';
    std::size_t exp_digits = i;
    long e = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      // Growth stops after six digits, so a very long exponent cannot overflow; its other digits
      // are still consumed for the end-of-text check.
      if (e < 100000) e = e * 10 + (text[i] - '0');
      ++i;
    }
    if (i == exp_digits) return bad();
    exponent += exp_negative ? -e : e;
  }
  if (i != text.size()) return bad();

  std::size_t nonzero = digits.find_first_not_of('0');
  // Zero returns before the size checks, so "0e99999" gives 0.
  if (nonzero == std::string::npos) return std::int64_t{0};
  digits.erase(0, nonzero);
  if (exponent > 0) {
    // The sum is the integer's length. The largest accepted value, 2^37, has 12 digits, so nothing
    // valid is refused and the append stays short.
    if (static_cast<long>(digits.size()) + exponent > 20)
      return error{"\"" + text_excerpt(text) + "\" is too large"};
    digits.append(static_cast<std::size_t>(exponent), '0');
    exponent = 0;
  }
  // Scale by 65536, then split at the decimal point: whole part and first fractional digit.
  std::string scaled = multiply_digits(digits, 65536);
  // "3.14" is digits 314 with exponent -2: scaled is 20578304, whole becomes 205783 and the first
  // fractional digit is 0.
  std::size_t fraction_digits = static_cast<std::size_t>(-exponent);
  std::string whole;
  char first_fraction = '0';
  // "0.00001" scales to 65536 with five fractional digits, so whole is empty, the first fraction
  // digit is 6 and the result is 1. With still more fractional digits the value is below 0.1 and
  // rounds to 0.
  if (fraction_digits < scaled.size()) {
    whole = scaled.substr(0, scaled.size() - fraction_digits);
    if (fraction_digits > 0) first_fraction = scaled[scaled.size() - fraction_digits];
  } else if (fraction_digits == scaled.size()) {
    first_fraction = scaled[0];
  }
  std::size_t lead = whole.find_first_not_of('0');
  whole = lead == std::string::npos ? "" : whole.substr(lead);
  // 2^53 has 16 digits; refusing longer strings also keeps stoll() from overflowing.
  if (whole.size() > 16) return error{"\"" + text_excerpt(text) + "\" is too large"};
  std::int64_t magnitude = whole.empty() ? 0 : std::stoll(whole);
  // Half away from zero: the exact fraction is at least one half exactly when its first digit is.
  if (first_fraction >= '5') ++magnitude;
  if (magnitude > max_magnitude) return error{"\"" + text_excerpt(text) + "\" is too large"};
  return negative ? -magnitude : magnitude;
}

result<std::int64_t> double_to_fixed(double value) {
  if (!std::isfinite(value)) return error{"not a finite number"};
  double scaled = value * 65536.0;
  if (std::fabs(scaled) > static_cast<double>(max_magnitude)) return error{"number too large"};
  return static_cast<std::int64_t>(std::round(scaled));
}

std::string fixed_to_exact_text(std::int64_t raw) {
  std::uint64_t m = raw < 0 ? static_cast<std::uint64_t>(-raw) : static_cast<std::uint64_t>(raw);
  // frac / 65536 = frac * 5^16 / 10^16, an exact 16-digit decimal fraction.
  std::uint64_t frac = (m & 0xFFFF) * 152587890625ull;
  std::string text = (raw < 0 ? "-" : "") + std::to_string(m >> 16);
  if (frac != 0) {
    std::string f = std::to_string(frac);
    // A raw 1 gives 152587890625, only 12 digits; without four leading zeros the fraction would be
    // too large.
    f.insert(0, 16 - f.size(), '0');
    f.erase(f.find_last_not_of('0') + 1);
    text += "." + f;
  }
  return text;
}

std::string fixed_to_short_text(std::int64_t raw) {
  // 2^53 times 10^16 does not fit in 64 bits.
  unsigned __int128 m = raw < 0 ? static_cast<unsigned __int128>(-raw) : raw;
  unsigned __int128 power = 1;
  for (int places = 0; places <= 16; ++places, power *= 10) {
    // m / 65536 rounded to `places` decimals, half away from zero.
    unsigned __int128 scaled = m * power;
    unsigned __int128 q = scaled >> 16;
    if ((scaled & 0xFFFF) >= 0x8000) ++q;
    std::string digits;
    do {
      digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(q % 10)));
      q /= 10;
    } while (q != 0);
    // Keeps one digit before the point: 5 with one place becomes "05", then "0.5".
    if (digits.size() <= static_cast<std::size_t>(places))
      digits.insert(0, static_cast<std::size_t>(places) + 1 - digits.size(), '0');
    std::string text = digits.substr(0, digits.size() - places);
    if (places > 0) text += "." + digits.substr(digits.size() - places);
    if (raw < 0 && text.find_first_not_of("0.") != std::string::npos) text.insert(0, "-");
    result<std::int64_t> back = decimal_to_fixed(text);
    if (back.ok() && *back == raw) return text;
  }
  // Sixteen places are exact, so this is reached only for magnitudes the parser refuses.
  return fixed_to_exact_text(raw);
}

}  // namespace ldw
