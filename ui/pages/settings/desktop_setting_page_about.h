#pragma once

#include <QWidget>

namespace engine {
class Engine;
}

namespace app {

// The About page: version, build date and fingerprint once the core told
// all four of its texts, two links and the licence banner.
class AboutPage : public QWidget {
    Q_OBJECT
public:
    explicit AboutPage(engine::Engine& engine, QWidget* parent = nullptr);
};

// The Account page: sign in or out, and who is signed in.
class AccountPage : public QWidget {
    Q_OBJECT
public:
    explicit AccountPage(engine::Engine& engine, QWidget* parent = nullptr);
};

} // namespace app
