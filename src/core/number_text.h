// Numbers written the way JavaScript writes them (Number.prototype.toString), so that a refusal shows
// the caller the value they passed: NaN, -Infinity, 0.5, 4294967386, 1e+21.
#pragma once

#include <string>

namespace vshuffle {

std::string number_text(double value);

}  // namespace vshuffle
