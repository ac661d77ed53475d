#pragma once

#include "models/session/session_dialogs.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace engine {
class Engine;
}

namespace app {

class FFI;

// Which texture the view shows for one display.
struct TextureControl {
    int textureId = -1; // -1: no texture yet
    int rgbaTextureId = -1;
    int gpuTextureId = -1;
    bool isGpuTexture = false;

    void setTextureType(bool isGpu);
    void setRgbaTextureId(int id);
    void setGpuTextureId(int id);
};

class TextureModel;

// A display's RGBA pixel-buffer texture, made by the "pixelpost" plugin
// and drawn into by the core. Its waits belong to the model that made it and
// end with it. A creation holds the texture weakly: a texture gone or asked
// to go meanwhile is neither shown nor handed to the core. A destroy holds it
// until it is closed.
class PixelbufferTexture : public std::enable_shared_from_this<PixelbufferTexture> {
public:
    PixelbufferTexture(TextureModel& model, engine::Engine* engine, std::shared_ptr<SessionTimers> timers);
    void create(int display, const QUuid& sessionId);
    // Withdraws the texture from the core (with `unregisterNative`), waits
    // 100 ms for a frame in flight, then closes it on the plugin side.
    QFuture<void> destroy(bool unregisterNative);

    int textureKey() const { return textureKey_; }
    std::optional<qint64> textureId() const { return textureId_; }

private:
    static QFuture<void> made(TextureModel* owner, std::weak_ptr<PixelbufferTexture> weak,
                              QPointer<engine::Engine> engine, int key, int display, QUuid sessionId);
    static QFuture<void> closed(TextureModel* owner, std::shared_ptr<PixelbufferTexture> self,
                                std::shared_ptr<SessionTimers> pauseOn);

    QPointer<TextureModel> model_;
    QPointer<engine::Engine> engine_;
    std::shared_ptr<SessionTimers> timers_;
    int textureKey_ = -1;
    int display_ = 0;
    std::optional<QUuid> sessionId_;
    bool destroying_ = false;
    // Asked to go: a creation still waiting stops.
    bool dropped_ = false;
    std::optional<qint64> textureId_;
    QString peerId_;
};

// A display's GPU texture, made by the "surfacepost" plugin; only where the
// core can render into GPU textures. Its waits are held as the pixel
// buffer's are; its id comes only with the plugin's answer, so a texture
// asked to go before that is closed on the plugin by its creation.
class GpuTexture : public std::enable_shared_from_this<GpuTexture> {
public:
    GpuTexture(TextureModel& model, engine::Engine* engine, std::shared_ptr<SessionTimers> timers, bool enabled);
    void create(int display, const QUuid& sessionId);
    QFuture<void> destroy(bool unregisterNative);

    int textureId() const { return textureId_; }

private:
    static QFuture<void> made(TextureModel* owner, std::weak_ptr<GpuTexture> weak, QPointer<engine::Engine> engine,
                              int display, QUuid sessionId);
    static QFuture<void> closed(TextureModel* owner, std::shared_ptr<GpuTexture> self,
                                std::shared_ptr<SessionTimers> pauseOn);

    QPointer<TextureModel> model_;
    QPointer<engine::Engine> engine_;
    std::shared_ptr<SessionTimers> timers_;
    bool enabled_ = false;
    int textureId_ = -1;
    std::optional<QUuid> sessionId_;
    bool destroying_ = false;
    bool dropped_ = false;
    int display_ = 0;
    QVariant registeredId_;
    std::optional<qint64> output_;
    QString peerId_;
};

// The textures of a session in texture mode, per display index, and which
// one the view shows.
class TextureModel : public QObject {
    Q_OBJECT
public:
    explicit TextureModel(FFI* parent = nullptr);
    ~TextureModel() override;

    // The pauses between withdrawing and closing a texture; the window's
    // loop unless replaced (tests).
    void setTimers(std::shared_ptr<SessionTimers> timers) { timers_ = std::move(timers); }
    // Whether the core renders into GPU textures; read from the core unless given.
    void setGpuTextureRenderEnabled(std::optional<bool> enabled) { gpuEnabled_ = enabled; }

    const TextureControl* control(int display) const;
    void ensureControl(int display);
    void setTextureType(int display, bool isGpuTexture);
    void setRgbaTextureId(int display, int id);
    void setGpuTextureId(int display, int id);
    // Makes the textures of the shown display (-1: of every shown display)
    // and destroys the others.
    void updateCurrentDisplay(int display);
    // Withdraws every texture from the core and closes it, as a change of
    // the shown display does for the others: the core lends frames again.
    void removeAll();
    // Destroys every texture; with `closeSession` false the core is not told
    // (the session lives on in another window).
    QFuture<void> onRemotePageDispose(bool closeSession);
    QFuture<void> onViewCameraPageDispose(bool closeSession) { return onRemotePageDispose(closeSession); }

    FFI* session() const { return parent_.data(); }
    bool hasPixelbufferTexture(int display) const { return pixelbufferTextures_.count(display) != 0; }

signals:
    // The texture id shown for the display changed.
    void controlChanged(int display);

private:
    void tryCreateTexture(int display);
    void tryRemoveTexture(int display);
    QFuture<void> destroyInTurn(std::vector<std::weak_ptr<PixelbufferTexture>> pixelbuffers,
                                std::vector<std::weak_ptr<GpuTexture>> gpus, bool closeSession);
    bool gpuEnabled();

    QPointer<FFI> parent_;
    std::shared_ptr<SessionTimers> timers_;
    std::optional<bool> gpuEnabled_;
    std::map<int, TextureControl> controls_;
    std::map<int, std::shared_ptr<PixelbufferTexture>> pixelbufferTextures_;
    std::map<int, std::shared_ptr<GpuTexture>> gpuTextures_;
};

} // namespace app
