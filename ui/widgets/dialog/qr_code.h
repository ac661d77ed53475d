#pragma once

#include <QImage>
#include <QString>

namespace app {

// The text as a QR code with its quiet zone, black modules on white, scaled
// without smoothing to `side` x `side`; a null image when it cannot be made.
QImage qrCodeImage(const QString& text, int side = 160);

} // namespace app
