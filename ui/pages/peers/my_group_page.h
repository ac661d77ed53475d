#pragma once

#include <QWidget>

class QLineEdit;
class QListWidget;

namespace engine {
class Engine;
}

namespace app {

class AccountTabFrame;
class GroupModel;
class PeersView;

// The accessible-devices tab: on the left a panel 150 wide with a search
// field, the device groups and the users (the signed-in one first, marked
// "Me"); on the right the devices of the selected group or user. The
// selection and the search text live in the window's GroupModel.
class MyGroupPage : public QWidget {
    Q_OBJECT
public:
    explicit MyGroupPage(engine::Engine& engine, QWidget* parent = nullptr);

    AccountTabFrame* frame() const { return frame_; }
    PeersView* peersView() const { return peers_; }
    QLineEdit* searchField() const { return search_; }
    QListWidget* items() const { return items_; }
    // Taps an item of the left list by its name.
    void tapItem(const QString& name, bool isGroup);

private:
    void syncState();
    void syncItems();

    engine::Engine& engine_;
    GroupModel& groups_;
    AccountTabFrame* frame_ = nullptr;
    QWidget* loading_ = nullptr;
    QWidget* lists_ = nullptr;
    QLineEdit* search_ = nullptr;
    QListWidget* items_ = nullptr;
    PeersView* peers_ = nullptr;
};

} // namespace app
