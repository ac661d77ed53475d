/*
 * Reads, offers and stores the audio input device, either as an app option or as the core's voice
 * call setting. AudioInput does the reading and writing through futures: the device list comes
 * from the core, then the current choice, with an empty stored value replaced by the default's
 * label. AudioInputView starts that load in its constructor and builds its content when the answer
 * arrives, handing the builder a function that writes a choice back. The default is recognised by
 * its translated label, so the list, the current value and the store must all use the same text.
 */
#include "widgets/settings/audio_input.h"

#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "widgets/settings/combo_box.h"
#include "models/base/log_categories.h"
#include "engine/engine.h"
#include "models/shell/translation.h"
#include "models/base/future_coroutine.h"
#include "models/shell/app_options.h"

#include <QActionGroup>
#include <QFontMetrics>
#include <QGroupBox>
#include <QMenu>
#include <QVBoxLayout>

#include <memory>

namespace app {
namespace {

// Gives a future that has already failed, so a vanished engine reaches callers the same way as a
// failed read does.
template <class T>
QFuture<T> failedFuture(const char* why)
{
    return QtFuture::makeExceptionalFuture<T>(std::make_exception_ptr(std::runtime_error(why)));
}

// Owned by the window's engine, as the input it reads.
QFuture<QString> valueOrDefault(engine::Engine& engine, AudioInput input)
{
    // `input` is passed by value, so the copy lives in the coroutine's frame while the read is
    // pending.
    Q_UNUSED(engine); // owns the coroutine
    const QString value = co_await input.getAudioInput();
    // Where the core has no loopback the default is itself empty, so the current device stays an
    // empty string.
    co_return value.isEmpty() ? input.getDefault() : value;
}

// Success needs no action. A failure is only logged; the earlier choice is not put back on screen.
void logSetFailure(QObject* owner, QFuture<void> set)
{
    coro::onResult(owner, std::move(set), [] {}, [](const QString& error) {
        qCWarning(lcModels) << "audio input device:" << error;
    });
}

QFuture<AudioInput::DevicesInfo> devicesInfo(engine::Engine& engine, AudioInput input)
{
    AudioInput::DevicesInfo info;
    info.devices = co_await coreOf(engine).mainGetSoundInputs();
    if (coreOf(engine).mainAudioSupportLoopback()) {
        // This must be the same text as getDefault() returns: a current default is matched to this
        // entry by string, and setDevice() compares the picked name with it.
        info.devices.prepend(translate(engine, QStringLiteral("System Sound")));
    }
    info.current = co_await input.getValue();
    co_return info;
}

} // namespace

QString AudioInput::getDefault() const
{
    // The engine may be destroyed while copies of this object are still held by handlers, hence
    // the QPointer test in each method.
    if (!engine_) {
        return {};
    }
    return coreOf(*engine_).mainAudioSupportLoopback() ? translate(*engine_, QStringLiteral("System Sound")) : QString();
}

QFuture<QString> AudioInput::getAudioInput() const
{
    if (!engine_) {
        return failedFuture<QString>("the window has gone");
    }
    // `isCm_` matters only for voice calls; the other branch ignores it.
    return isVoiceCall_ ? coreOf(*engine_).getVoiceCallInputDevice(isCm_)
                        : engine_->registry().get<AppOptions>().fetch(kAudioInput);
}

QFuture<QString> AudioInput::getValue() const
{
    if (!engine_) {
        return failedFuture<QString>("the window has gone");
    }
    return valueOrDefault(*engine_, *this);
}

QFuture<AudioInput::DevicesInfo> AudioInput::getDevicesInfo() const
{
    if (!engine_) {
        return failedFuture<DevicesInfo>("the window has gone");
    }
    return devicesInfo(*engine_, *this);
}

QFuture<void> AudioInput::setDevice(const QString& device) const
{
    if (!engine_) {
        return failedFuture<void>("the window has gone");
    }
    // The default is stored as an empty string, not as its label, so the setting does not depend
    // on the language. With loopback, picking "System Sound" stores "" and getValue() turns it
    // back into the label; a microphone's name is stored as it is.
    const QString stored = device == getDefault() ? QString() : device;
    return isVoiceCall_ ? coreOf(*engine_).setVoiceCallInputDevice(isCm_, stored)
                        : engine_->registry().get<AppOptions>().store(kAudioInput, stored);
}

AudioInputView::AudioInputView(engine::Engine& engine, bool isCm, bool isVoiceCall, Builder builder, QWidget* parent)
    : QWidget(parent), input_(engine, isCm, isVoiceCall)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const AudioInput input = input_;
    const auto finish = [this] {
        // Set before the signal, so a slot that asks isLoaded() gets true.
        loaded_ = true;
        emit loaded();
    };
    coro::onResult(
        this, input_.getDevicesInfo(),
        [this, builder, input, layout, finish](const AudioInput::DevicesInfo& info) {
            // Without devices the builder is not called, yet loaded() is still emitted below,
            // after any widget has been added.
            if (!info.devices.isEmpty()) {
                layout->addWidget(builder(info.devices, info.current, [this, input](const QString& device) {
                    logSetFailure(this, input.setDevice(device));
                }));
            }
            finish();
        },
        [finish](const QString& failure) {
            // A failed load also counts as loaded, so whoever waits for the signal is not left
            // waiting.
            qCWarning(lcModels) << "audio input devices:" << failure;
            finish();
        });
}

void addDeviceChoices(QMenu& menu, QAction* before, const AudioInput::DevicesInfo& info, int textWidth,
                      const std::function<void(const QString&)>& choose)
{
    // The group is exclusive by default, so checking one line unchecks the others. If the current
    // device is not in the list, no line starts checked.
    auto* group = new QActionGroup(&menu);
    for (const QString& device : info.devices) {
        auto* line = new QAction(QFontMetrics(menu.font()).elidedText(device, Qt::ElideRight, textWidth), &menu);
        line->setCheckable(true);
        line->setChecked(device == info.current);
        group->addAction(line);
        // Captures the full device name, because the line's own text may have been cut.
        QObject::connect(line, &QAction::triggered, &menu, [choose, device] { choose(device); });
        // Inserting each line before the same action keeps the list's order.
        menu.insertAction(before, line);
    }
}

QWidget* audioInputSettingCard(engine::Engine& engine)
{
    // The builder runs only when the devices have arrived, and the engine may be gone by then; the
    // title is then left untranslated.
    QPointer<engine::Engine> e(&engine);
    return new AudioInputView(engine, false, false,
                              [e](const QStringList& devices, const QString& current, std::function<void(QString)> set) {
                                  auto* card = new QGroupBox(e ? translate(*e, QStringLiteral("Audio Input Device"))
                                                               : QStringLiteral("Audio Input Device"));
                                  card->setObjectName(QStringLiteral("audioInputCard"));
                                  auto* layout = new QVBoxLayout(card);
                                  // The device names serve as both keys and values, so the change
                                  // function receives the name that is shown.
                                  layout->addWidget(new ComboBox(devices, devices, current, std::move(set)));
                                  return card;
                              });
}

} // namespace app
