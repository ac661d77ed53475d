#pragma once

#include "models/base/observable.h"

#include <QFuture>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace app {

class FFI;

// The picture of a session in image mode: each frame the core lends is
// copied once into an image the view paints, then handed back.
class ImageModel : public ChangeNotifier {
    Q_OBJECT
public:
    using FirstImageCallback = std::function<void(const QString& peerId)>;
    explicit ImageModel(FFI* parent = nullptr);

    const std::optional<QImage>& image() const { return image_; }

    // Copies the lent frame of `display` and hands it back exactly once,
    // after the copy was installed or refused. A frame whose bytes do not
    // match its display's size is refused and the picture shown stays.
    QFuture<void> onRgba(int display, std::span<const uint8_t> rgba);
    // Installs a picture; the first one after none sets up the view first.
    // None drops the picture without telling the view.
    QFuture<void> update(std::optional<QImage> image);
    void disposeImage();
    QFuture<void> dropImage() { return update(std::nullopt); }

    bool useTextureRender() const { return useTextureRender_; }
    // Reads the user's choice from the core; notifies when it changed.
    void updateUserTextureRender();
    // Always notifies.
    void setUseTextureRender(bool on);

    void addCallbackOnFirstImage(FirstImageCallback callback) { callbacksOnFirstImage_.push_back(std::move(callback)); }
    void clearCallbacksOnFirstImage() { callbacksOnFirstImage_.clear(); }
    void runCallbacksOnFirstImage(const QString& peerId);

private:
    void install(QImage image);
    QPointer<FFI> parent_;
    QUuid sessionId_;
    std::optional<QImage> image_;
    // The picture before the current one, filled again by the next frame.
    QImage spare_;
    QList<FirstImageCallback> callbacksOnFirstImage_;
    bool useTextureRender_ = false;
};

} // namespace app
