#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace app {

// The tab list of a tabbed window, as far as the shell needs it: keys, the
// selected index and closing. The window layer puts one in the registry of
// each tabbed window.
class DesktopTabController : public QObject {
    Q_OBJECT
public:
    explicit DesktopTabController(QObject* parent = nullptr) : QObject(parent) {}

    const QStringList& keys() const { return keys_; }
    int selectedIndex() const { return selected_; }
    void add(const QString& key);
    void jumpTo(int index);
    // Closes the tab with the key, or the selected one when none is given.
    void closeBy(const std::optional<QString>& key = std::nullopt);

signals:
    void tabRemoved(const QString& key, int index);

private:
    void remove(int index);

    QStringList keys_;
    int selected_ = 0;
};

} // namespace app
