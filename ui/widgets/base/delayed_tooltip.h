#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

class QWidget;

namespace app {

// Shows a widget's tooltip after a delay of its own rather than the style's:
// the pointer has to rest that long over the widget. `text` answers the
// tooltip at a point of the widget (empty: none), so an item view can give
// each cell its own; by default it is the widget's toolTip(). The helper is
// a child of the widget and goes with it.
class DelayedToolTip : public QObject {
    Q_OBJECT
public:
    using TextAt = std::function<QString(QPoint)>;
    DelayedToolTip(QWidget* widget, int delayMs, TextAt text = {});

    int delayMs() const { return timer_.interval(); }
    // The helper on `widget`, if it has one.
    static DelayedToolTip* of(const QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show();

    QPointer<QWidget> widget_;
    TextAt text_;
    QTimer timer_;
    QPoint at_;
};

} // namespace app
