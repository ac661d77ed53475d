#include "models/session/image_model.h"

#include "bridge/pellora_impl.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/base/async_util.h"
#include "models/session/canvas_model.h"
#include "models/session/cursor_model.h"
#include "models/session/ffi.h"
#include "models/platform/platform_ffi.h"
#include "models/session/image.h"

#include <memory>

namespace app {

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
        return model_async::ready();
    }
    QFuture<void> installed;
    try {
        installed = update(std::move(decoded));
    } catch (const std::exception& e) {
        qCWarning(lcSession).noquote() << QStringLiteral("onRgba error: ") + QString::fromUtf8(e.what());
        release();
        return model_async::ready();
    }
    if (installed.isFinished()) {
        release();
        return model_async::ready();
    }
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    model_async::whenFinished(installed, [release, promise](QFuture<void>, std::exception_ptr error) {
        if (error) {
            qCWarning(lcSession).noquote() << QStringLiteral("onRgba error: ") + model_async::errorText(error);
        }
        release();
        promise->finish();
    });
    return promise->future();
}

QFuture<void> ImageModel::update(std::optional<QImage> image)
{
    if (!image) {
        image_.reset();
        spare_ = QImage();
        return model_async::ready();
    }
    if (image_ || !parent_) {
        install(std::move(*image));
        return model_async::ready();
    }
    // The first picture: view style, scroll style and the cursor's origin
    // are set before it shows.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    auto pending = std::make_shared<QImage>(std::move(*image));
    QPointer<ImageModel> self(this);
    const auto finish = [self, pending, promise] {
        if (self) {
            self->install(std::move(*pending));
        }
        promise->finish();
    };
    model_async::whenDone(this, parent_->canvasModel().updateViewStyle(), [self, finish](QFuture<void>) {
        if (!self || !self->parent_) {
            finish();
            return;
        }
        model_async::whenDone(self.data(), self->parent_->canvasModel().updateScrollStyle(),
                              [self, finish](QFuture<void>) {
                                  if (self && self->parent_) {
                                      initializeCursorAndCanvas(*self->parent_);
                                  }
                                  finish();
                              });
    });
    return promise->future();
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
        on = parent_->engine()->registry().get<PlatformFFI>().ffiBind().mainGetUseTextureRender();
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
