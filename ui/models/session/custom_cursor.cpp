/*
 * Turns cursor pictures into custom cursors of the platform plugin and draws two built-in ones.
 * buildCursorOfCache has the CursorData scale itself and give its name, then registers it through
 * CursorManager unless the CursorModel already knows that name. Plugin calls are asynchronous: the
 * name is returned at once, and a later refusal takes it back out of the model. The built-in
 * cursors are made on first use and kept in the engine's registry.
 */
#include "models/session/custom_cursor.h"

#include "engine/channel_names.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/base/channel_call.h"
#include "models/session/cursor_model.h"
#include "models/base/future_coroutine.h"
#include "models/session/image.h"

#include <QBuffer>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <memory>
#include <stdexcept>

namespace app {
namespace {

QByteArray pngOf(const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // A failed encoding gives an empty array, not a partly written one.
    if (!image.save(&buffer, "PNG")) {
        return {};
    }
    return png;
}

// Scales are compared at seven decimal places, as the cursor's name does.
long long scaled7(double value)
{
    return std::llround(value * 1e7);
}

} // namespace

// Changes the data as well as naming it: afterwards the PNG, scale and hotspot all belong to the
// returned name, so they are to be read after this call.
QString CursorData::updateGetKey(double newScale)
{
    double s = newScale;
    if (s != 1.0 && width > 0 && height > 0 && int(width * s) < 12) {
        // Keeps shrunken cursors from getting too small, by the larger ratio so that the shorter
        // side counts. A 32 x 16 cursor at 0.25 would be 8 wide; the ratios are 0.375 and 0.75, so
        // it is drawn at 0.75 as 24 x 12. Scale 1 leaves small cursors alone.
        s = std::max(12.0 / width, 12.0 / height);
    }
    // Resizing and encoding are skipped while the scale stays the same. The source is the picture
    // as received, so repeated scale changes do not add up their losses; the hotspot is likewise
    // taken from its original values.
    if (scaled7(s) != scaled7(scale)) {
        const QImage resized = resizeAreaAverage(image, int(width * s), int(height * s));
        data = pngOf(resized);
    }
    scale = s;
    hotx = hotxOrigin * s;
    hoty = hotyOrigin * s;
    // A 32 x 32 cursor at 1.5 ends in 480000000_480000000. Peer and id come first because
    // CursorModel finds a picture's cursors by that prefix. One arg call fills all places, so a
    // percent sign in the peer id is not taken for a place.
    return QStringLiteral("%1_%2_%3_%4")
        .arg(peerId, id, QString::number(scaled7(width * s)), QString::number(scaled7(height * s)));
}

QVariantMap PluginCursorRecord::toMap() const
{
    return {{QStringLiteral("name"), name},     {QStringLiteral("buffer"), buffer},
            {QStringLiteral("hotX"), hotX},     {QStringLiteral("hotY"), hotY},
            {QStringLiteral("width"), width},   {QStringLiteral("height"), height}};
}

QFuture<QVariant> CursorManager::call(const QString& method, const QVariantMap& arguments)
{
    return callChannel(engine_.data(), engine::channels::cursorcraft(), method, arguments);
}

namespace {

// Both owned by the cursor manager.
QFuture<QString> cursorName(CursorManager& manager, QFuture<QVariant> reply)
{
    Q_UNUSED(manager); // owns the coroutine
    const QVariant answer = co_await reply;
    const QString name = answer.toString();
    // An empty answer counts as a refusal; the exception fails the future, which is how
    // buildCursorOfCache learns of it.
    if (name.isEmpty()) {
        throw std::runtime_error("the cursor plugin gave no name");
    }
    co_return name;
}

// Waits for the plugin and drops its answer, leaving callers only the completion.
QFuture<void> replied(CursorManager& manager, QFuture<QVariant> reply)
{
    Q_UNUSED(manager); // owns the coroutine
    co_await reply;
}

} // namespace

QFuture<QString> CursorManager::registerCursor(const PluginCursorRecord& record)
{
    return cursorName(*this, call(QStringLiteral("createCustomCursor"), record.toMap()));
}

QFuture<void> CursorManager::setSystemCursor(const QString& key)
{
    return replied(*this, call(QStringLiteral("setCustomCursor"), {{QStringLiteral("name"), key}}));
}

QFuture<void> CursorManager::deleteCursor(const QString& key)
{
    return replied(*this, call(QStringLiteral("deleteCustomCursor"), {{QStringLiteral("name"), key}}));
}

// Returns the name without waiting for the plugin, or none when there is no data.
std::optional<QString> buildCursorOfCache(engine::Engine& engine, CursorModel& model, CursorData* data, double scale)
{
    if (!data) {
        return std::nullopt;
    }
    const QString key = data->updateGetKey(scale);
    if (!model.hasKey(key)) {
        qCDebug(lcSession).noquote()
            << QStringLiteral("Register custom cursor with key %1 (%2,%3)").arg(key).arg(data->hotx).arg(data->hoty);
        // The sizes are cut to whole pixels just as in the resizing, so they agree with the
        // encoded picture. data->scale is used, not the scale argument, because updateGetKey may
        // have raised it.
        PluginCursorRecord record{key,
                                  data->data,
                                  data->hotx,
                                  data->hoty,
                                  int(data->width * data->scale),
                                  int(data->height * data->scale)};
        const QFuture<QString> made = engine.registry().get<CursorManager>().registerCursor(record);
        // Marked before the answer comes, so builds in the meantime do not register the same
        // cursor again, and before the handler is attached, so a failure finds the key to remove.
        model.addKey(key);
        // A cursor the plugin refused is not there: the next build asks again.
        CursorModel* owner = &model;
        coro::onResult(owner, made, [](const QString&) {}, [owner, key](const QString& failure) {
            qCWarning(lcSession).noquote() << QStringLiteral("Custom cursor %1 failed: %2").arg(key, failure);
            owner->removeKey(key);
        });
    }
    return key;
}

QImage defaultCursorPicture()
{
    QImage image(32, 32, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // A 16-pixel disc whose last pixel fades out.
    QRadialGradient soft(QPointF(16, 16), 8);
    // Even colour out to 0.85 of the radius, 6.8 pixels, then a fade to nothing at 8.
    soft.setColorAt(0, QColor(0, 133, 255, 102));
    soft.setColorAt(0.85, QColor(0, 133, 255, 102));
    soft.setColorAt(1, QColor(0, 133, 255, 0));
    p.setBrush(soft);
    p.drawEllipse(QPointF(16, 16), 8, 8);
    // Ends painting before the image is handed out, so no painter is still active on it.
    p.end();
    return image;
}

QImage forbiddenCursorPicture()
{
    QImage image(32, 32, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor red(216, 30, 6);
    p.setPen(QPen(red, 3));
    p.setBrush(Qt::NoBrush);
    // The ring and its slash go first; the arrow is painted over them.
    p.drawEllipse(QPointF(19, 19), 10, 10);
    p.drawLine(QPointF(12, 12), QPointF(26, 26));
    // The arrow's tip a little above and left of the centre.
    QPainterPath arrow;
    arrow.moveTo(13, 11);
    arrow.lineTo(13, 27);
    arrow.lineTo(17, 23);
    arrow.lineTo(20, 29);
    arrow.lineTo(22, 28);
    arrow.lineTo(19, 22);
    arrow.lineTo(24, 22);
    arrow.closeSubpath();
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    p.drawPath(arrow);
    p.end();
    return image;
}

namespace {

enum class Predefined { defaultCursor, forbidden };

// Finds or makes the cursor. The registry shares ownership, so the reference stays good while the
// entry is there.
PredefinedCursor& predefined(engine::Engine& engine, Predefined which)
{
    if (auto made = engine.registry().find<PredefinedCursor>(which)) {
        return *made;
    }
    auto cursor = std::make_shared<PredefinedCursor>();
    const bool isDefault = which == Predefined::defaultCursor;
    const QImage picture = isDefault ? defaultCursorPicture() : forbiddenCursorPicture();
    const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
    // A view of rgba's own memory, so rgba has to outlive the decoding. At 4 bytes a pixel, 32 x
    // 32 gives 4096 bytes without row padding.
    const auto pixels = std::span<const uint8_t>(rgba.constBits(), std::size_t(rgba.sizeInBytes()));
    if (auto decoded = decodeImageFromPixels(pixels, rgba.width(), rgba.height(), PixelFormat::rgba8888)) {
        cursor->image = *decoded;
        CursorData data;
        data.id = isDefault ? QStringLiteral("-1") : QStringLiteral("-2");
        data.image = rgba;
        data.data = pngOf(rgba);
        // For the default cursor 32 / 2.0 = 16, the centre of the disc.
        data.hotxOrigin = isDefault ? rgba.width() / 2.0 : 0;
        data.hotyOrigin = isDefault ? rgba.height() / 2.0 : 0;
        data.hotx = data.hotxOrigin;
        data.hoty = data.hotyOrigin;
        data.width = rgba.width();
        data.height = rgba.height();
        cursor->cache = data;
    } else {
        qCWarning(lcSession).noquote() << QStringLiteral("decodeImageFromPixels failed, pre-defined cursor ")
                                       << (isDefault ? "-1" : "-2");
    }
    // Stored even when decoding failed, so the failure is logged once and later calls get the same
    // cursor without a picture.
    engine.registry().put<PredefinedCursor>(which, cursor);
    return *cursor;
}

} // namespace

PredefinedCursor& preDefaultCursor(engine::Engine& engine)
{
    return predefined(engine, Predefined::defaultCursor);
}

PredefinedCursor& preForbiddenCursor(engine::Engine& engine)
{
    return predefined(engine, Predefined::forbidden);
}

} // namespace app
