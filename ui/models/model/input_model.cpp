/*
 * Keeps a session's trackpad speed and keyboard mode and refreshes both from the core through
 * asynchronous reads. Each update asks the bridge, then stores the answer in a continuation if the
 * model still exists; a speed passes through setTrackpadSpeed() on its way in. A read that fails
 * leaves the stored value as it was and fails the returned future.
 */
#include "models/model/input_model.h"

#include "engine/engine.h"
#include "bridge/pellora_impl.h"
#include "models/platform_model/platform_ffi.h"

#include <QPromise>

#include <memory>
#include <stdexcept>

namespace app {

InputModel::InputModel(engine::Engine* engine, QObject* parent) : QObject(parent), engine_(engine) {}

void InputModel::setTrackpadSpeed(std::optional<int> speed)
{
    // An out-of-range value is replaced, not clamped: 5 and 1200 both give 100, while the limits
    // 10 and 1000 are kept.
    if (!speed || *speed < kMinTrackpadSpeed || *speed > kMaxTrackpadSpeed) {
        trackpadSpeed_ = kDefaultTrackpadSpeed;
    } else {
        trackpadSpeed_ = *speed;
    }
}

QFuture<void> InputModel::updateTrackpadSpeed(const QUuid& sessionId)
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // engine_ is a QPointer, so this also catches an engine destroyed since construction.
    // updateKeyboardMode() treats the same case as success.
    if (!engine_) {
        promise->setException(std::make_exception_ptr(std::logic_error("the input model belongs to no window")));
        promise->finish();
        return promise->future();
    }
    QPointer<InputModel> self(this);
    QFuture<std::optional<qint32>> read;
    try {
        read = engine_->registry().get<PlatformFFI>().ffiBind().sessionGetTrackpadSpeed(sessionId);
    } catch (...) {
        promise->setException(std::current_exception());
        promise->finish();
        return promise->future();
    }
    read.then([self, promise](QFuture<std::optional<qint32>> f) {
            try {
                const std::optional<qint32> speed = f.result();
                // A model deleted during the read is skipped, and the future still finishes
                // normally.
                if (self) {
                    self->setTrackpadSpeed(speed);
                }
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
    return promise->future();
}

QFuture<void> InputModel::updateKeyboardMode(const QUuid& sessionId)
{
    if (!engine_) {
        return QtFuture::makeReadyFuture();
    }
    QFuture<std::optional<QString>> read;
    try {
        read = engine_->registry().get<PlatformFFI>().ffiBind().sessionGetKeyboardMode(sessionId);
    } catch (...) {
        return QtFuture::makeExceptionalFuture(std::current_exception());
    }
    QPointer<InputModel> self(this);
    // No try here: an exception from result() passes into the future that then() returns, before
    // keyboardMode_ is touched.
    return read.then([self](QFuture<std::optional<QString>> f) {
        const std::optional<QString> mode = f.result();
        if (self) {
            self->keyboardMode_ = mode.value_or(QStringLiteral("legacy"));
        }
    });
}

} // namespace app
