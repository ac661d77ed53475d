#pragma once

#include <QWidget>

namespace app {

// A line of plain text with a link in it: `before` in the text colour, then
// `text` underlined in the link colour of the label's palette, read at each
// paint so that it follows the window's theme. A click on the link emits
// linkActivated with its address. Drawn as plain text rather than as rich
// text: one rich-text label on the first window's page brings in the whole
// rich-text engine at every start. With setWordWrap a link with nothing
// before it wraps anywhere, as a long folder path needs. The texts are shown
// as they are, never read as markup.
class LinkLabel : public QWidget {
    Q_OBJECT
public:
    explicit LinkLabel(QWidget* parent = nullptr);

    // An empty `href` shows `text` as plain text, not as a link.
    void setLink(const QString& href, const QString& text, const QString& before = {});
    const QString& href() const { return href_; }
    const QString& linkText() const { return text_; }
    QString text() const { return before_ + text_; }

    void setWordWrap(bool wrap);
    bool wordWrap() const { return wrap_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return wraps(); }
    int heightForWidth(int width) const override;

signals:
    void linkActivated(const QString& href);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool wraps() const { return wrap_ && before_.isEmpty(); }
    void relayout();
    // The link's text, underlined when it is a link.
    QFont linkFont() const;
    // Where the link's text is drawn.
    QRect linkRect() const;
    bool onLink(const QPoint& at) const;

    QString href_;
    QString text_;
    QString before_;
    bool wrap_ = false;
    bool pressedOnLink_ = false;
};

} // namespace app
