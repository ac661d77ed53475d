#pragma once

#include <QWidget>

#include <functional>
#include <optional>

namespace app {

// Holds a window's application widget and can build it anew (a language
// change rebuilds every window).
class RefreshWrapper : public QWidget {
    Q_OBJECT
public:
    using Builder = std::function<QWidget*()>;
    RefreshWrapper(Builder builder, std::optional<qint64> windowId, QWidget* parent = nullptr);

    void rebuild();
    QWidget* child() const { return child_; }
    // The nearest wrapper around a widget, or none (printed).
    static RefreshWrapper* of(QWidget* widget);

signals:
    void rebuilt();

private:
    Builder builder_;
    std::optional<qint64> windowId_;
    QWidget* child_ = nullptr;
};

} // namespace app
