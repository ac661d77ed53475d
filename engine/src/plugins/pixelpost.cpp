/*
 * Receives RGBA frames from native code and keeps the latest one of each texture for readers.
 * Calls on the channel create, look up and close textures by key; native code is given the address
 * of a slot and passes it to pixelpost_on_rgba with each frame. A slot's mutex guards its texture
 * pointer and a texture's own mutex guards its image, so a frame may arrive while its texture is
 * being closed.
 */
#include "engine/plugins/pixelpost.h"

#include "engine/channel_names.h"
#include "engine/engine.h"
#include "engine/plugin_registrar.h"
#include "engine/plugins/plugin_support.h"

#include <QMutexLocker>

#include <cstring>

namespace engine {

RgbaTexture::RgbaTexture(qint64 id) : id_(id) {}

bool RgbaTexture::onRgba(const std::uint8_t* data, std::size_t length, int width, int height, int stride)
{
    // Each row takes stride bytes, padding included: 2 by 3 pixels at stride 12 need 36 bytes,
    // though only 8 of each 12 are copied.
    if (!data || width <= 0 || height <= 0 || stride < width * 4 || width > 16384 || height > 16384 ||
        length < std::size_t(stride) * std::size_t(height)) {
        return false;
    }
    {
        QMutexLocker lock(&mutex_);
        // A reader may still share these pixels through image(). A fresh image leaves that frame
        // alone, and spares the copy of old pixels that writing to shared data would cause.
        if (image_.width() != width || image_.height() != height || !image_.isDetached()) {
            image_ = QImage(width, height, QImage::Format_RGBA8888);
        }
        const auto row = std::size_t(width) * 4;
        if (std::size_t(stride) == row && std::size_t(image_.bytesPerLine()) == row) {
            std::memcpy(image_.bits(), data, row * std::size_t(height));
        } else {
            for (int y = 0; y < height; ++y) {
                std::memcpy(image_.scanLine(y), data + std::size_t(y) * std::size_t(stride), row);
            }
        }
    }
    // Sent after the lock is released, since a directly connected receiver may call image(), which
    // takes the same mutex.
    emit frameReady();
    return true;
}

QImage RgbaTexture::image() const
{
    QMutexLocker lock(&mutex_);
    return image_;
}

PixelpostPlugin* PixelpostPlugin::registerWith(PluginRegistrar* registrar)
{
    return new PixelpostPlugin(*registrar);
}

PixelpostPlugin::PixelpostPlugin(PluginRegistrar& registrar) : QObject(&registrar), registrar_(registrar)
{
    const auto keyOf = [](const QVariant& a, bool* ok) {
        return a.toMap().value(QStringLiteral("key")).toLongLong(ok);
    };
    MethodTable t;
    t[QStringLiteral("createTexture")] = [this, keyOf](const QVariant& a, const MethodResult& r) {
        bool ok = false;
        const qint64 key = keyOf(a, &ok);
        if (!ok) {
            r.error(QStringLiteral("bad_arguments"), QStringLiteral("createTexture needs a key"));
            return;
        }
        // The reference writes a new slot into the map. While a key is open, asking for it again
        // returns the same id.
        Slot*& slot = byKey_[key];
        if (!slot) {
            slots_.push_back(std::make_unique<Slot>());
            slot = slots_.back().get();
            slot->texture = std::make_shared<RgbaTexture>(nextId_++);
            registrar_.engine().registry().put<RgbaTexture>(slot->texture->id(), slot->texture);
        }
        r.success(slot->texture->id());
    };
    t[QStringLiteral("getTexturePtr")] = [this, keyOf](const QVariant& a, const MethodResult& r) {
        bool ok = false;
        const auto it = byKey_.find(keyOf(a, &ok));
        if (!ok || it == byKey_.end()) {
            r.error(QStringLiteral("no_texture"), QStringLiteral("no texture with that key"));
            return;
        }
        // The address is the slot's, not the texture's: slots_ keeps the slot after a close, so
        // the pointer still leads to a mutex and an empty texture.
        r.success(qint64(reinterpret_cast<quintptr>(it->second)));
    };
    t[QStringLiteral("closeTexture")] = [this, keyOf](const QVariant& a, const MethodResult& r) {
        bool ok = false;
        const auto it = byKey_.find(keyOf(a, &ok));
        if (!ok || it == byKey_.end()) {
            r.success(false);
            return;
        }
        std::shared_ptr<RgbaTexture> closing;
        {
            QMutexLocker lock(&it->second->mutex);
            closing.swap(it->second->texture);
        }
        registrar_.engine().registry().remove<RgbaTexture>(closing->id());
        byKey_.erase(it);
        r.success(true);
    };
    serveMethods(registrar_.messenger(), channels::pixelpost(), std::move(t));
}

std::shared_ptr<RgbaTexture> PixelpostPlugin::texture(qint64 key) const
{
    const auto it = byKey_.find(key);
    if (it == byKey_.end()) {
        return nullptr;
    }
    QMutexLocker lock(&it->second->mutex);
    return it->second->texture;
}

} // namespace engine

extern "C" int pixelpost_on_rgba(void* texture, const std::uint8_t* data, std::size_t length, int width,
                                 int height, int stride)
{
    if (!texture) {
        return 0;
    }
    auto* slot = static_cast<engine::PixelpostPlugin::Slot*>(texture);
    std::shared_ptr<engine::RgbaTexture> target;
    {
        // The copied pointer keeps the texture alive while the pixels are copied, and a close need
        // not wait for that. After a close it is null and the frame is refused with 0.
        QMutexLocker lock(&slot->mutex);
        target = slot->texture;
    }
    return target && target->onRgba(data, length, width, height, stride) ? 1 : 0;
}
