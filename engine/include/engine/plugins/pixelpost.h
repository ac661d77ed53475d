#pragma once

#include <QImage>
#include <QMutex>
#include <QObject>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace engine {

class PluginRegistrar;

// One RGBA texture the core draws into. The core hands frames in from its own
// threads through pixelpost_on_rgba(); the texture keeps the latest one as an
// image (the single copy out of the core's buffer) and tells the view.
class RgbaTexture : public QObject {
    Q_OBJECT
public:
    explicit RgbaTexture(qint64 id);

    qint64 id() const { return id_; }

    // Any thread. Rejects buffers shorter than height rows of stride bytes.
    bool onRgba(const std::uint8_t* data, std::size_t length, int width, int height, int stride);
    // The latest frame; null before the first.
    QImage image() const;

signals:
    void frameReady();

private:
    const qint64 id_;
    mutable QMutex mutex_;
    QImage image_;
};

// The RGBA texture renderer: makes, hands out and closes textures by key.
// Textures are also put in the engine's registry under their id as text, so
// a view can find the one it paints.
class PixelpostPlugin : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kPluginKey = "PixelpostPlugin";
    static PixelpostPlugin* registerWith(PluginRegistrar* registrar);

    std::shared_ptr<RgbaTexture> texture(qint64 key) const;

    // What the core's texture pointer points at. A slot outlives the closing
    // of its texture (it lives as long as the plugin), so a frame that races
    // "closeTexture" from a core thread finds an empty slot, not freed memory.
    struct Slot {
        QMutex mutex;
        std::shared_ptr<RgbaTexture> texture;
    };

private:
    explicit PixelpostPlugin(PluginRegistrar& registrar);

    PluginRegistrar& registrar_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::map<qint64, Slot*> byKey_;
    qint64 nextId_ = 1;
};

} // namespace engine

extern "C" {
// The core's entry for frames of a texture made by "createTexture": `texture`
// is the pointer "getTexturePtr" answered. Answers 1 when the frame was taken,
// 0 for a bad frame or a closed texture.
__attribute__((visibility("default"))) int pixelpost_on_rgba(void* texture, const std::uint8_t* data,
                                                              std::size_t length, int width, int height,
                                                              int stride);
}
