#pragma once

#include "engine/engine.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

class QAction;
class QMenu;

namespace app {

// The audio input devices and the chosen one, for the core's audio service
// ("audio-input") or for voice calls (on the connection-manager side with
// `isCm`). The empty choice is the default device, shown as "System Sound"
// when the core can capture the system's sound.
class AudioInput {
public:
    struct DevicesInfo {
        QStringList devices;
        QString current;
    };

    AudioInput(engine::Engine& engine, bool isCm, bool isVoiceCall)
        : engine_(&engine), isCm_(isCm), isVoiceCall_(isVoiceCall)
    {
    }

    QFuture<DevicesInfo> getDevicesInfo() const;
    QFuture<QString> getValue() const;
    QString getDefault() const;
    QFuture<QString> getAudioInput() const;
    QFuture<void> setDevice(const QString& device) const;

private:
    QPointer<engine::Engine> engine_;
    bool isCm_;
    bool isVoiceCall_;
};

// Draws an AudioInput once its devices are known: nothing while it waits,
// nothing without devices, else what `builder` makes of the devices, the
// current one and a change function that stores a choice.
class AudioInputView : public QWidget {
    Q_OBJECT
public:
    using Builder = std::function<QWidget*(const QStringList& devices, const QString& current,
                                           std::function<void(QString)> setDevice)>;
    AudioInputView(engine::Engine& engine, bool isCm, bool isVoiceCall, Builder builder, QWidget* parent = nullptr);
    bool isLoaded() const { return loaded_; }

signals:
    void loaded();

private:
    AudioInput input_;
    bool loaded_ = false;
};

// One checkable line per device, the current one checked, each name cut
// with an ellipsis at `textWidth`; put before `before` (at the end when
// null). `choose` gets the device picked.
void addDeviceChoices(QMenu& menu, QAction* before, const AudioInput::DevicesInfo& info, int textWidth,
                      const std::function<void(const QString&)>& choose);

// The settings page's choice: a ComboBox of the devices in a card titled
// "Audio Input Device".
QWidget* audioInputSettingCard(engine::Engine& engine);

} // namespace app
