#pragma once

#include <QCursor>
#include <QHash>
#include <QObject>

namespace engine {

class PluginRegistrar;

// Custom cursors from a PNG and a hotspot, kept by name and set on the
// engine's view. Cursor images come from peers, so sizes are bounded.
class CursorcraftPlugin : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kPluginKey = "CursorcraftPlugin";
    static constexpr int kMaxCursorSide = 1024;
    static CursorcraftPlugin* registerWith(PluginRegistrar* registrar);

    bool hasCursor(const QString& name) const { return cursors_.contains(name); }

private:
    explicit CursorcraftPlugin(PluginRegistrar& registrar);

    PluginRegistrar& registrar_;
    QHash<QString, QCursor> cursors_;
};

} // namespace engine
