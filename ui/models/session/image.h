#pragma once

#include <QImage>

#include <cstdint>
#include <optional>
#include <span>

namespace app {

// How the bytes of a raw picture are laid out: 4 bytes a pixel, rows packed.
enum class PixelFormat {
    // Remote frames: blue, green, red, alpha in memory.
    bgra8888,
    // Cursor bitmaps: red, green, blue, alpha in memory.
    rgba8888,
};

// The largest side a remote frame may have.
inline constexpr int kMaxFrameSide = 16384;

// Copies `width` x `height` pixels out of `pixels` into an image; none when
// a side is below 1 or above kMaxFrameSide, or the bytes are not exactly
// width x height x 4. `reuse`, when it is the right size and format and
// held by nobody else, is filled instead of a new image being made, so a
// stream of frames costs one copy and no allocation each.
std::optional<QImage> decodeImageFromPixels(std::span<const uint8_t> pixels, int width, int height,
                                            PixelFormat format, QImage* reuse = nullptr);

// `source` scaled to `width` x `height` by area averaging: each target pixel
// is the mean of the source area it covers, weighted by coverage, in
// premultiplied colour. Sizes below 1 give a null image.
QImage resizeAreaAverage(const QImage& source, int width, int height);

} // namespace app
