#pragma once

#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QSize>
#include <QString>

#include <array>

class QStyle;

namespace app {

// A word-wrapped label that remembers its height for the last few widths.
// Nested layouts ask a wrapped label its height for a width many times while a
// window is built and laid out (a stacked layout asks every page, a box layout
// asks twice per pass and forgets on every invalidation), and QLabel lays the
// whole text out anew for each question. The height is kept together with
// everything QLabel's answer depends on; since QLabel's setters are not
// virtual, that state is compared on each question instead of being watched,
// and the remembered heights are dropped as soon as any part of it differs.
class WrappedLabel : public QLabel {
public:
    explicit WrappedLabel(QWidget* parent = nullptr);
    explicit WrappedLabel(const QString& text, QWidget* parent = nullptr);

    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    // What QLabel's height for a width is computed from, besides the width.
    struct State {
        QString text;
        QFont font;
        QMargins contentsMargins;
        QSize minimumSize;
        int maximumWidth = 0;
        int margin = 0;
        int indent = 0;
        int frameWidth = 0;
        int alignment = 0;
        int textFormat = 0;
        int interaction = 0; // selectable text is laid out as a document
        int layoutDirection = 0;
        bool wordWrap = false;
        bool hasBuddy = false;
        const QStyle* style = nullptr;
        qreal dpi = 0;

        bool operator==(const State& other) const;
    };
    State currentState() const;
    // Drops what was remembered if the state differs from the one it was
    // remembered for; false for a label without text.
    bool refresh() const;
    void forget() const;

    // Layouts settling a window ask for five or six widths in turn.
    struct Entry {
        bool used = false;
        int width = 0;
        int height = 0;
    };
    static constexpr int kWidths = 8;
    mutable State state_;
    mutable std::array<Entry, kWidths> entries_{};
    mutable int next_ = 0;
    mutable bool known_ = false;
};

} // namespace app
