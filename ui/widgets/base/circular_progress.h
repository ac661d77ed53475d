#pragma once

#include <QWidget>

class QVariantAnimation;

namespace app {

// An indeterminate circular progress indicator: an arc that turns while the
// widget is shown. The animation stops while hidden so a page that keeps an
// indicator around costs nothing between loads.
class CircularProgress : public QWidget {
    Q_OBJECT
public:
    explicit CircularProgress(QWidget* parent = nullptr, qreal strokeWidth = 2, int diameter = 36);

    bool turning() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    qreal strokeWidth_;
    int diameter_;
    QVariantAnimation* turn_;
};

} // namespace app
