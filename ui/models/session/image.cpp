/*
 * Copies raw 4-byte pixels into a QImage and scales images by area averaging. Decoding checks the
 * sizes, takes over the caller's spare image or allocates one, then copies the bytes. Resizing
 * works out the source coverage of target columns and rows once per axis, then sums weighted
 * pixels one target row at a time, so its accumulator holds a single row.
 */
#include "models/session/image.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace app {

std::optional<QImage> decodeImageFromPixels(std::span<const uint8_t> pixels, int width, int height,
                                            PixelFormat format, QImage* reuse)
{
    // With both sides capped at 16384 first, the product stays within 1 GiB and can't wrap. A 2 x
    // 2 picture must bring exactly 16 bytes.
    if (width < 1 || height < 1 || width > kMaxFrameSide || height > kMaxFrameSide ||
        pixels.size() != std::size_t(width) * std::size_t(height) * 4) {
        return std::nullopt;
    }
    // Remote frames are opaque; on a little-endian machine BGRA bytes are
    // the memory of a 32-bit 0xAARRGGBB, so no byte is moved.
    const QImage::Format qtFormat =
        format == PixelFormat::bgra8888 ? QImage::Format_RGB32 : QImage::Format_RGBA8888;
    QImage image;
    // Writing to a QImage whose data is shared makes a deep copy first, so reuse pays only for a
    // sole owner.
    if (reuse && reuse->width() == width && reuse->height() == height && reuse->format() == qtFormat &&
        reuse->isDetached()) {
        image = std::move(*reuse);
        *reuse = QImage();
    } else {
        image = QImage(width, height, qtFormat);
        if (image.isNull()) {
            return std::nullopt;
        }
    }
    const std::size_t row = std::size_t(width) * 4;
    if (std::size_t(image.bytesPerLine()) == row) {
        std::memcpy(image.bits(), pixels.data(), pixels.size());
    } else {
        for (int y = 0; y < height; ++y) {
            std::memcpy(image.scanLine(y), pixels.data() + row * std::size_t(y), row);
        }
    }
    return image;
}

namespace {

// For one axis: which source pixels each target pixel covers, and how much.
struct Span {
    int first = 0;
    std::vector<double> weights;
};

std::vector<Span> coverage(int source, int target)
{
    std::vector<Span> spans(static_cast<std::size_t>(target));
    // For 3 source pixels and 2 targets the step is 1.5: target 0 takes pixels 0 and 1 with
    // weights 2/3 and 1/3, target 1 takes pixels 1 and 2 with 1/3 and 2/3.
    const double step = double(source) / double(target);
    for (int t = 0; t < target; ++t) {
        const double from = t * step;
        const double to = from + step;
        Span& s = spans[static_cast<std::size_t>(t)];
        s.first = int(from);
        // Rounding can push the end just past the source; the first bound keeps the index inside
        // the image.
        for (int i = s.first; i < source && i < to; ++i) {
            const double covered = std::min<double>(to, i + 1) - std::max<double>(from, i);
            s.weights.push_back(covered / step);
        }
    }
    return spans;
}

} // namespace

QImage resizeAreaAverage(const QImage& source, int width, int height)
{
    if (source.isNull() || width < 1 || height < 1) {
        return {};
    }
    // Premultiplied, a fully transparent pixel adds no colour, so its hidden RGB can't tint the
    // edges.
    const QImage src = source.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const auto xs = coverage(src.width(), width);
    const auto ys = coverage(src.height(), height);
    QImage out(width, height, QImage::Format_RGBA8888_Premultiplied);
    std::vector<double> acc(std::size_t(width) * 4);
    for (int ty = 0; ty < height; ++ty) {
        std::fill(acc.begin(), acc.end(), 0.0);
        const Span& ySpan = ys[std::size_t(ty)];
        for (std::size_t j = 0; j < ySpan.weights.size(); ++j) {
            const uchar* line = src.constScanLine(ySpan.first + int(j));
            const double wy = ySpan.weights[j];
            for (int tx = 0; tx < width; ++tx) {
                const Span& xSpan = xs[std::size_t(tx)];
                double* a = &acc[std::size_t(tx) * 4];
                for (std::size_t i = 0; i < xSpan.weights.size(); ++i) {
                    const uchar* p = line + (std::size_t(xSpan.first) + i) * 4;
                    const double w = wy * xSpan.weights[i];
                    for (int c = 0; c < 4; ++c) {
                        a[c] += p[c] * w;
                    }
                }
            }
        }
        uchar* outLine = out.scanLine(ty);
        for (std::size_t k = 0; k < acc.size(); ++k) {
            // Adding 0.5 makes the truncating cast round to nearest: 127.6 becomes 128.
            outLine[k] = static_cast<uchar>(std::clamp(acc[k] + 0.5, 0.0, 255.0));
        }
    }
    return out.convertToFormat(QImage::Format_RGBA8888);
}

} // namespace app
