#pragma once

#include <QColor>
#include <QPoint>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace app {

// A tag as a chip: filled with the tag's colour while selected, else the
// theme's background with a dot in the tag's colour ("Untagged" has no dot).
// A tap runs the tap action; with a menu, a secondary click or a long press
// asks for the chip menu at the pointer.
class AddressBookTag : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString name;
        // The label shown: the name, "Untagged" translated.
        QString label;
        QColor color;
        std::function<bool()> selected;
        std::function<void()> onTap;
        bool menu = false;
        // The widest the chip grows; the label is cut with an ellipsis.
        int maxWidth = 184;
    };
    explicit AddressBookTag(Options options, QWidget* parent = nullptr);

    const QString& name() const { return options_.name; }
    bool isSelected() const { return options_.selected && options_.selected(); }
    QSize sizeHint() const override;

signals:
    void menuRequested(const QPoint& globalPos);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool hasDot() const;

    Options options_;
    QPoint pressPos_;
    QTimer longPress_;
    bool longPressed_ = false;
};

} // namespace app
