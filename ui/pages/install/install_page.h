#pragma once

#include "services/windows/multi_window_listener.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace engine {
class Engine;
}

namespace app {

class DesktopTab;

// The three choices of the install page. The core reports them as a JSON
// object in which only the text "0" turns a choice off; anything else,
// a missing key or no object at all leaves it on.
struct InstallChoices {
    bool startMenu = true;
    bool desktopIcon = true;
    bool printer = true;

    static InstallChoices fromCore(const QString& json);
    // The words the installer takes, each with its leading blank.
    QString toCoreText() const;
};

// The whole window of a process started with --install: its one tab holds
// the body below. The window's tab controller lives in the engine's
// registry while the page does.
class InstallPage : public QWidget {
    Q_OBJECT
public:
    explicit InstallPage(engine::Engine& engine, QWidget* parent = nullptr);
    ~InstallPage() override;

private:
    engine::Engine& engine_;
    QPointer<DesktopTab> body_;
};

// Folder, choices, agreement and the way out: install, cancel, or run
// without installing. While the core installs, everything is inert and the
// bar runs; a refusal brings the page back with the core's reason.
class InstallPageBody : public QWidget, public MultiWindowListener {
    Q_OBJECT
public:
    explicit InstallPageBody(engine::Engine& engine, QWidget* parent = nullptr);
    ~InstallPageBody() override;

    void install();
    // Opens the folder chooser; a picked folder becomes folder/<app name>.
    void selectInstallPath();
    // The path a chosen folder gives.
    void takeChosenFolder(const QString& folder);

    QString path() const;
    bool busy() const { return !buttonsEnabled_; }

    void onWindowClose() override;

private:
    QWidget* optionRow(bool InstallChoices::*flag, const QString& text);
    void setInstalling(bool installing);
    void showFailure(const QString& reason);

    engine::Engine& engine_;
    InstallChoices choices_;
    QString appName_;
    bool buttonsEnabled_ = true;
    QLineEdit* pathField_ = nullptr;
    QPushButton* changePath_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* accept_ = nullptr;
    QPushButton* runWithout_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QWidget* filler_ = nullptr;
    QLabel* failure_ = nullptr;
    QList<QCheckBox*> boxes_;
};

} // namespace app
