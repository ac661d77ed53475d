#pragma once

#include <QObject>
#include <QString>

namespace engine {
class Engine;
}

namespace app {

class PlatformFFI;
class WindowRole;

// Texts in the current locale, looked up in the core. A window other than
// the main one rebuilds when the core says the language changed. One per
// engine, in its registry.
class Translation : public QObject {
    Q_OBJECT
public:
    explicit Translation(engine::Engine& engine);
    ~Translation() override;

    // Registers the core's "language" event, except in the main window.
    void registerEventHandlers();

    // The text itself while the core is not bound.
    QString translate(const QString& text);
    // A message box's body text, translated by its rule.
    QString translateMessage(const QString& text);

signals:
    // "language" arrived: every window rebuilds.
    void reloadAllRequested();

private:
    PlatformFFI& platform_;
    WindowRole& role_;
};

// The window's translation of a text: its Translation's answer.
QString translate(engine::Engine& engine, const QString& text);
// The same for a message box's body text.
QString translateMessage(engine::Engine& engine, const QString& text);

} // namespace app
