#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace engine {

class PluginRegistrar;

// Files dragged onto the engine's view: reports "entered", "updated" and
// "exited" with the position, and "performOperation" with the local paths.
class DropTargetPlugin : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kPluginKey = "DropTargetPlugin";
    static DropTargetPlugin* registerWith(PluginRegistrar* registrar);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit DropTargetPlugin(PluginRegistrar& registrar);
    void watchView();
    void send(const QString& method, const QVariantMap& arguments);

    PluginRegistrar& registrar_;
    QPointer<QWidget> view_;
};

} // namespace engine
