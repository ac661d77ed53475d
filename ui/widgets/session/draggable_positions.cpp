/*
 * Keeps the places of floating session windows as "x,y" text in the core's local options. load()
 * reads a place into memory, update() changes it there and restarts a one-shot timer, and store()
 * writes it out when that timer fires. tryAdjust() goes through update(), so a corrected place is
 * saved in the same way. A core call that throws is only logged.
 */
#include "widgets/session/draggable_positions.h"

#include "engine/engine.h"
#include "bridge/pellora_impl.h"
#include "models/base/log_categories.h"
#include "models/platform/core_access.h"
#include "services/windows/window_frame.h"
#include "models/shell/finite_number.h"


#include <algorithm>
#include <cmath>
#include <exception>

namespace app {

DraggableKeyPosition::DraggableKeyPosition(engine::Engine& engine, QString key, QObject* parent)
    : QObject(parent), engine_(engine), key_(std::move(key))
{
    storeTimer_.setSingleShot(true);
    storeTimer_.setInterval(500);
    connect(&storeTimer_, &QTimer::timeout, this, &DraggableKeyPosition::store);
}

void DraggableKeyPosition::load()
{
    // Set before the read, so that later moves are saved even when the read throws or the text is
    // unusable. Until then update() changes only memory.
    loaded_ = true;
    pos_ = QPointF(kInvalid, kInvalid);
    QString stored;
    try {
        stored = coreOf(engine_).getLocalGuiOption(key_);
    } catch (const std::exception& e) {
        qCDebug(lcSession).noquote() << QStringLiteral("Failed to load position ") + key_ + QStringLiteral(": ") +
                                        QString::fromUtf8(e.what());
        return;
    }
    const QStringList parts = stored.split(QLatin1Char(','));
    if (stored.isEmpty() || parts.size() != 2) {
        return;
    }
    // Only the store writes this option; anything else is treated as unset,
    // and a window placed at an infinite or undefined spot could never be seen.
    const std::optional<double> x = finiteNumber(parts[0]);
    const std::optional<double> y = finiteNumber(parts[1]);
    if (x && y) {
        pos_ = QPointF(*x, *y);
    }
}

void DraggableKeyPosition::update(const QPointF& pos)
{
    pos_ = pos;
    if (loaded_) {
        // Starting a running timer begins its interval again, so each move puts off the write.
        storeTimer_.start();
    }
}

void DraggableKeyPosition::tryAdjust(double w, double h, double scale, QSizeF media)
{
    double x = pos_.x();
    double y = pos_.y();
    // For 200 x 45 at scale 1 in 1000 x 600, (900, 590) becomes (800, 527): 1000 - 200 and 600 -
    // 28 - 45.
    if (x + w * scale > media.width()) {
        x = media.width() - w * scale;
    }
    if (y + h * scale > media.height() - 28) {
        y = media.height() - 28 - h * scale;
    }
    // Comes after the far edges, so a window larger than the area ends at 0, not at a negative
    // place.
    x = std::max(x, 0.0);
    y = std::max(y, 0.0);
    if (QPointF(x, y) != pos_) {
        update(QPointF(x, y));
    }
}

void DraggableKeyPosition::store()
{
    try {
        coreOf(engine_).setLocalGuiOption(
            key_, roundTripText(pos_.x()) + QLatin1Char(',') + roundTripText(pos_.y()));
    } catch (const std::exception& e) {
        qCDebug(lcSession).noquote() << QStringLiteral("Failed to store position ") + key_ + QStringLiteral(": ") +
                                        QString::fromUtf8(e.what());
    }
}

DraggablePositions::DraggablePositions(engine::Engine& engine)
    : chat(engine, QStringLiteral("draggablePositionChat")),
      mobileActions(engine, QStringLiteral("draggablePositionMobile")),
      ios(engine, QStringLiteral("draggablePositionIOS"))
{
}

void DraggablePositions::load()
{
    chat.load();
    mobileActions.load();
    ios.load();
}

} // namespace app
