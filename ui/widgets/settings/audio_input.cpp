#include "widgets/settings/audio_input.h"

#include "bridge/pellora_impl.h"
#include "widgets/settings/combo_box.h"
#include "models/base/log_categories.h"
#include "models/base/async_util.h"
#include "models/shell/shell_env.h"

#include <QActionGroup>
#include <QFontMetrics>
#include <QGroupBox>
#include <QMenu>
#include <QPromise>
#include <QVBoxLayout>

#include <memory>

namespace app {
namespace {

template <class T>
QFuture<T> failedFuture(const char* why)
{
    QPromise<T> p;
    p.start();
    p.setException(std::make_exception_ptr(std::runtime_error(why)));
    p.finish();
    return p.future();
}

} // namespace

QString AudioInput::getDefault() const
{
    if (!env_) {
        return {};
    }
    return env_->core().mainAudioSupportLoopback() ? env_->translate(QStringLiteral("System Sound")) : QString();
}

QFuture<QString> AudioInput::getAudioInput() const
{
    if (!env_) {
        return failedFuture<QString>("the window has gone");
    }
    return isVoiceCall_ ? env_->core().getVoiceCallInputDevice(isCm_)
                        : env_->core().mainGetOption(QStringLiteral("audio-input"));
}

QFuture<QString> AudioInput::getValue() const
{
    const AudioInput self = *this;
    return getAudioInput().then([self](const QString& value) { return value.isEmpty() ? self.getDefault() : value; });
}

QFuture<AudioInput::DevicesInfo> AudioInput::getDevicesInfo() const
{
    if (!env_) {
        return failedFuture<DevicesInfo>("the window has gone");
    }
    const AudioInput self = *this;
    auto promise = std::make_shared<QPromise<DevicesInfo>>();
    promise->start();
    auto fail = [promise](const std::exception_ptr& e) {
        promise->setException(e);
        promise->finish();
    };
    model_async::whenFinished(env_->core().mainGetSoundInputs(), [self, promise, fail](QFuture<QStringList> f,
                                                                                        std::exception_ptr e) {
        if (e) {
            return fail(e);
        }
        DevicesInfo info;
        info.devices = f.result();
        try {
            if (self.env_ && self.env_->core().mainAudioSupportLoopback()) {
                info.devices.prepend(self.env_->translate(QStringLiteral("System Sound")));
            }
        } catch (...) {
            return fail(std::current_exception());
        }
        model_async::whenFinished(self.getValue(), [promise, info, fail](QFuture<QString> v,
                                                                         std::exception_ptr e2) mutable {
            if (e2) {
                return fail(e2);
            }
            info.current = v.result();
            promise->addResult(info);
            promise->finish();
        });
    });
    return promise->future();
}

QFuture<void> AudioInput::setDevice(const QString& device) const
{
    if (!env_) {
        return failedFuture<void>("the window has gone");
    }
    const QString stored = device == getDefault() ? QString() : device;
    return isVoiceCall_ ? env_->core().setVoiceCallInputDevice(isCm_, stored)
                        : env_->core().mainSetOption(QStringLiteral("audio-input"), stored);
}

AudioInputView::AudioInputView(ShellEnv& env, bool isCm, bool isVoiceCall, Builder builder, QWidget* parent)
    : QWidget(parent), input_(env, isCm, isVoiceCall)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const AudioInput input = input_;
    model_async::whenDone(this, input_.getDevicesInfo(), [this, builder, input, layout](QFuture<AudioInput::DevicesInfo> f) {
        const QString failure = model_async::failureOf(f);
        if (!failure.isEmpty()) {
            qCWarning(lcModels) << "audio input devices:" << failure;
        } else if (const AudioInput::DevicesInfo info = f.result(); !info.devices.isEmpty()) {
            layout->addWidget(builder(info.devices, info.current, [input](const QString& device) {
                model_async::whenFinished(input.setDevice(device), [](QFuture<void>, std::exception_ptr e) {
                    if (e) {
                        qCWarning(lcModels) << "audio input device:" << model_async::errorText(e);
                    }
                });
            }));
        }
        loaded_ = true;
        emit loaded();
    });
}

void addDeviceChoices(QMenu& menu, QAction* before, const AudioInput::DevicesInfo& info, int textWidth,
                      const std::function<void(const QString&)>& choose)
{
    auto* group = new QActionGroup(&menu);
    for (const QString& device : info.devices) {
        auto* line = new QAction(QFontMetrics(menu.font()).elidedText(device, Qt::ElideRight, textWidth), &menu);
        line->setCheckable(true);
        line->setChecked(device == info.current);
        group->addAction(line);
        QObject::connect(line, &QAction::triggered, &menu, [choose, device] { choose(device); });
        menu.insertAction(before, line);
    }
}

QWidget* audioInputSettingCard(ShellEnv& env)
{
    QPointer<ShellEnv> e(&env);
    return new AudioInputView(env, false, false,
                              [e](const QStringList& devices, const QString& current, std::function<void(QString)> set) {
                                  auto* card = new QGroupBox(e ? e->translate(QStringLiteral("Audio Input Device"))
                                                               : QStringLiteral("Audio Input Device"));
                                  card->setObjectName(QStringLiteral("audioInputCard"));
                                  auto* layout = new QVBoxLayout(card);
                                  layout->addWidget(new ComboBox(devices, devices, current, std::move(set)));
                                  return card;
                              });
}

} // namespace app
