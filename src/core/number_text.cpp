#include "core/number_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vshuffle {

namespace {

// The fewest significant digits that read back as `value` (positive and finite), and the decimal
// exponent n with value = 0.d1d2... x 10^n. printf rounds correctly, so the first precision that
// reads back gives the digits JavaScript chooses.
void shortest_digits(double value, std::string& digits, int& n) {
  char text[40];
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(text, sizeof(text), "%.*e", precision - 1, value);
    if (precision == 17 || std::strtod(text, nullptr) == value) break;
  }
  // d.ddde[+-]x, with whatever decimal point the C locale of the process uses.
  digits.clear();
  const char* c = text;
  for (; *c != 'e' && *c != '\0'; ++c)
    if (*c >= '0' && *c <= '9') digits += *c;
  n = (*c == 'e' ? std::atoi(c + 1) : 0) + 1;
}

}  // namespace

std::string number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (value == 0) return "0";
  std::string text;
  if (value < 0) {
    text = '-';
    value = -value;
  }
  if (std::isinf(value)) return text.append("Infinity");
  std::string digits;
  int n = 0;
  shortest_digits(value, digits, n);
  const auto k = static_cast<int>(digits.size());
  if (k <= n && n <= 21) return text.append(digits).append(static_cast<size_t>(n - k), '0');
  // Pieces of `digits` by pointer and length: the (string, position) forms check the position and
  // would tie the binary to a newer C++ runtime (GLIBCXX_3.4.20) for a throw that cannot happen.
  const char* d = digits.data();
  if (0 < n && n <= 21) {
    const auto point = static_cast<size_t>(n);
    return text.append(d, point).append(1, '.').append(d + point, digits.size() - point);
  }
  if (-6 < n && n <= 0) return text.append("0.").append(static_cast<size_t>(-n), '0').append(digits);
  const int exponent = n - 1;
  text.append(d, 1);
  if (k > 1) text.append(1, '.').append(d + 1, digits.size() - 1);
  text.append(exponent < 0 ? "e-" : "e+");
  return text.append(std::to_string(exponent < 0 ? -exponent : exponent));
}

}  // namespace vshuffle
