#pragma once

#include <QLabel>

class QWidget;

namespace engine {
class Engine;
}

namespace app {

// One line of title text whose font shrinks, in steps of one pixel from
// `largest` down to kSmallest, until it fits the width it is given.
class TitleFitLabel : public QLabel {
    Q_OBJECT
public:
    static constexpr int kSmallest = 12;
    TitleFitLabel(const QString& text, int largest, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();
    int largest_;
};

// The connection card's title row: "Control Remote Desktop" and a help icon
// whose tooltip explains the ID box.
QWidget* getConnectionPageTitle(engine::Engine& engine, QWidget* parent = nullptr);

} // namespace app
