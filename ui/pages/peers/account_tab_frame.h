#pragma once

#include <QWidget>

class QPushButton;
class QStackedLayout;

namespace engine {
class Engine;
}

namespace app {

// The frame of the two account tabs: a centred "Login" while nobody is
// signed in, the network-error view while the current-user check failed,
// else the tab's content. Follows the user model by itself.
class AccountTabFrame : public QWidget {
    Q_OBJECT
public:
    AccountTabFrame(engine::Engine& engine, QWidget* content, QWidget* parent = nullptr);
    QWidget* content() const { return content_; }
    bool showsContent() const;

private:
    void sync();

    engine::Engine& engine_;
    QWidget* content_;
    QWidget* login_;
    QWidget* networkError_;
    QStackedLayout* stack_;
};

} // namespace app
