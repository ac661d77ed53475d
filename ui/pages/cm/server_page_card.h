#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QTimer;
class QVBoxLayout;

namespace engine {
class Engine;
}

namespace app {

class CmClickGuard;
class FFI;
struct Client;

// The permissions a client's board shows, in order: a camera client only
// shares its audio and its recording.
struct PermissionSwitch {
    const char* name;
    const char* label;
    const char* picture; // one of our pictures, drawn white on the switch
};
QList<PermissionSwitch> permissionSwitchesFor(const Client& client);
// Whether the card shows the permission board at all.
bool showsPrivilegeBoard(const Client& client);

// The page of one client's tab: header, permission board and the panel of
// buttons, rebuilt whenever the server model notifies. Every button acts
// through the click guard.
class ConnectionCard : public QWidget {
    Q_OBJECT
public:
    ConnectionCard(engine::Engine& engine, int clientId, CmClickGuard& guard, QWidget* parent = nullptr);

    int clientId() const { return clientId_; }
    // Seconds counted while the client is admitted and connected.
    int connectedSeconds() const { return seconds_; }

signals:
    // The header was built the first time; the page selects its client.
    void firstShown(int clientId);

private:
    void rebuild();
    void tick();
    QWidget* buildHeader(const Client& client);
    QWidget* buildBoard(const Client& client);
    QWidget* buildPanel(const Client& client);
    // `icon` (a picture of ours) and `tooltip` (translated) are optional.
    QWidget* button(const QString& text, int clientId, std::function<void()> action, const QString& icon = {},
                    const QString& tooltip = {});
    void elevate(int clientId);
    void minimizeWindow();
    void audioInputMenu(int clientId, QPoint globalPos);

    engine::Engine& engine_;
    int clientId_;
    QPointer<CmClickGuard> guard_;
    FFI& global_;
    QVBoxLayout* layout_ = nullptr;
    QWidget* content_ = nullptr;
    QLabel* time_ = nullptr;
    QTimer* timer_ = nullptr;
    int seconds_ = 0;
    bool counting_ = false;
    bool announced_ = false;
};

} // namespace app
