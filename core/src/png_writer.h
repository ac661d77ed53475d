#pragma once

#include <cstdint>
#include <vector>

namespace core {

// A PNG file of RGBA pixels, rows top to bottom.
std::vector<uint8_t> encodePng(const std::vector<uint8_t>& rgba, int width, int height);

} // namespace core
