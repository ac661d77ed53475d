/*
 * Encodes a text with libqrencode and paints the modules into a one-bit image, one pixel each,
 * which is enlarged only at the end.
 */
#include "widgets/dialog/qr_code.h"

#include "models/base/log_categories.h"
#include "models/base/system_function.h"

#include <qrencode.h>

#include <memory>

namespace app {
namespace {

// libqrencode is opened with the first code drawn (two-factor set-up).
const SystemFunction<decltype(::QRcode_encodeData)> encodeData{"qrencode", 4, "QRcode_encodeData"};
// The encoder allocates the code, so the same library has to release it.
const SystemFunction<decltype(::QRcode_free)> freeCode{"qrencode", 4, "QRcode_free"};

} // namespace

QImage qrCodeImage(const QString& text, int side)
{
    const QByteArray utf8 = text.toUtf8();
    const auto release = [](QRcode* c) { freeCode(c); };
    std::unique_ptr<QRcode, decltype(release)> code(nullptr, release);
    try {
        // Version 0 lets the library choose the smallest size that fits. A null result, as for a
        // text that is too long, is caught below.
        code.reset(encodeData(static_cast<int>(utf8.size()), reinterpret_cast<const unsigned char*>(utf8.constData()),
                              0, QR_ECLEVEL_M));
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << QStringLiteral("no QR code: ") + QString::fromUtf8(e.what());
        return {};
    }
    if (!code) {
        return {};
    }
    // Readers want four light modules around the code.
    constexpr int kQuiet = 4;
    // A code of 21 modules becomes 29 with the border.
    const int modules = code->width + 2 * kQuiet;
    QImage image(modules, modules, QImage::Format_Mono);
    image.setColor(0, qRgb(255, 255, 255));
    image.setColor(1, qRgb(0, 0, 0));
    image.fill(0);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // Only the lowest bit tells black from white; the others describe the module's role.
            if (code->data[y * code->width + x] & 1) {
                image.setPixel(x + kQuiet, y + kQuiet, 1);
            }
        }
    }
    // At 160 for 29 modules each is 5 or 6 pixels wide, still with hard edges.
    return image.scaled(side, side, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

} // namespace app
