#include "models/session/image_model.h"

#include "models/platform/core_access.h"
#include "bridge/pellora_impl.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/session/canvas_model.h"
#include "models/session/cursor_model.h"
#include "models/session/ffi.h"
#include "models/platform/platform_ffi.h"
#include "models/base/future_coroutine.h"
#include "models/session/image.h"

#include <memory>

namespace app {
namespace {

// Owned by the window: the frame goes back to the core once the picture is
// in, even when the session object went meanwhile.
QFuture<void> releaseWhenInstalled(engine::Engine* /*owner*/, QFuture<void> installed, std::function<void()> release)
{
    try {
        co_await installed;
    } catch (const coro::Canceled&) {
        // The session object went first: nothing was shown, nothing to tell.
    } catch (const std::exception& e) {
        qCWarning(lcSession).noquote() << QStringLiteral("onRgba error: ") + coro::errorText(e);
    }
    release();
}

} // namespace

ImageModel::ImageModel(FFI* parent)
    : ChangeNotifier(nullptr), parent_(parent), sessionId_(parent ? parent->sessionId() : QUuid())
{
}

QFuture<void> ImageModel::onRgba(int display, std::span<const uint8_t> rgba)
{
    // The release needs only the window and the session id: it happens
    // even when the session object went meanwhile.
    QPointer<engine::Engine> engine(parent_ ? parent_->engine() : nullptr);
    const QUuid sessionId = sessionId_;
    const auto release = [engine, sessionId, display] {
        if (!engine) {
            return;
        }
        try {
            engine->registry().get<PlatformFFI>().nextRgba(sessionId, display);
        } catch (const std::exception& e) {
            qCWarning(lcSession).noquote() << QStringLiteral("session_next_rgba failed: ") + QString::fromUtf8(e.what());
        }
    };
    int width = 0;
    int height = 0;
    if (parent_) {
        const PeerInfo& pi = parent_->ffiModel().pi();
        if (display >= 0 && display < pi.displays.size()) {
            width = pi.displays[display].width;
            height = pi.displays[display].height;
        }
    }
    std::optional<QImage> decoded = decodeImageFromPixels(rgba, width, height, PixelFormat::bgra8888, &spare_);
    if (!decoded) {
        // An unknown display, or a frame of the old size while a resize is
        // on its way: the picture shown stays.
        qCDebug(lcSession).noquote() << QStringLiteral("frame of display %1 refused: %2 bytes for %3 x %4")
                                            .arg(display)
                                            .arg(rgba.size())
                                            .arg(width)
                                            .arg(height);
        release();
        return coro::ready();
    }
    QFuture<void> installed;
    try {
        installed = update(std::move(decoded));
    } catch (const std::exception& e) {
        qCWarning(lcSession).noquote() << QStringLiteral("onRgba error: ") + QString::fromUtf8(e.what());
        release();
        return coro::ready();
    }
    if (installed.isFinished()) {
        release();
        return coro::ready();
    }
    return releaseWhenInstalled(engine.data(), installed, release);
}

QFuture<void> ImageModel::update(std::optional<QImage> image)
{
    if (!image) {
        image_.reset();
        spare_ = QImage();
        co_return;
    }
    if (image_ || !parent_) {
        install(std::move(*image));
        co_return;
    }
    // The first picture: view style, scroll style and the cursor's origin
    // are set before it shows, each step whatever became of the one before.
    QImage pending = std::move(*image);
    try {
        co_await parent_->canvasModel().updateViewStyle();
    } catch (const std::exception&) {
    }
    if (parent_) {
        try {
            co_await parent_->canvasModel().updateScrollStyle();
        } catch (const std::exception&) {
        }
        if (parent_) {
            initializeCursorAndCanvas(*parent_);
        }
    }
    install(std::move(pending));
}

void ImageModel::install(QImage image)
{
    if (image_) {
        spare_ = std::move(*image_);
    }
    image_ = std::move(image);
    notifyListeners();
}

void ImageModel::disposeImage()
{
    image_.reset();
    spare_ = QImage();
}

void ImageModel::updateUserTextureRender()
{
    if (!parent_ || !parent_->engine()) {
        return;
    }
    bool on = useTextureRender_;
    try {
        on = coreOf(*parent_->engine()).mainGetUseTextureRender();
    } catch (const std::exception& e) {
        qCWarning(lcSession).noquote() << QStringLiteral("main_get_use_texture_render failed: ") +
                                              QString::fromUtf8(e.what());
        return;
    }
    if (on != useTextureRender_) {
        useTextureRender_ = on;
        notifyListeners();
    }
}

void ImageModel::setUseTextureRender(bool on)
{
    useTextureRender_ = on;
    notifyListeners();
}

void ImageModel::runCallbacksOnFirstImage(const QString& peerId)
{
    const auto callbacks = callbacksOnFirstImage_;
    for (const auto& callback : callbacks) {
        callback(peerId);
    }
}

} // namespace app
