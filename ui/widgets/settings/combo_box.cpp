/*
 * Shows a list of values in a self-painted drop-down and reports the key that belongs to a picked
 * one. The constructor looks up the starting entry and either fills and connects the box or leaves
 * it empty and disabled. A pick then goes through chosen(), which drops repeats, remembers the
 * index in `shown_` and calls the callback with the matching key.
 */
#include "widgets/settings/combo_box.h"

#include "services/theme/my_theme.h"
#include "models/shell/session_dialog_rules.h"

#include <QComboBox>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace app {

namespace {

constexpr int kIndent = 15;
constexpr int kArrowSize = 20;
constexpr qreal kRadius = 8;
constexpr QRgb kDisabledBorder = 0xFFCCCCCC;

// The box is painted rather than set by a style sheet: a style sheet takes
// the application's palette rather than the window's, and with it the
// style's own drop-down button covered the box's rounded right end. Its list
// takes the box's palette, and so the window's theme.
class RoundedBox : public QComboBox {
public:
    RoundedBox() = default;

protected:
    // The base class's painting is not called, so frame, arrow and text must all be drawn here.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        const QPalette& p = palette();
        const QColor border = isEnabled() ? QColor::fromRgba(colorAt(this).fieldBorder) : QColor::fromRgba(kDisabledBorder);
        painter.setPen(QPen(border, 1));
        painter.setBrush(p.color(QPalette::Base));
        // A 1 pixel pen is centred on its path, so the half pixel inset keeps the whole border
        // inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
        const QColor text = disabledTextColor(this, isEnabled()).value_or(p.color(QPalette::Text));
        // For a box 200 wide and 42 high the arrow's left edge is 200 - 15 - 20 = 165 and its top
        // (42 - 20) / 2 = 11.
        const QRect arrow(width() - kIndent - kArrowSize, (height() - kArrowSize) / 2, kArrowSize, kArrowSize);
        painter.drawPixmap(arrow, tintedPicture(QStringLiteral(":/assets/expand_more.svg"), text, kArrowSize)
                                      .pixmap(kArrowSize, kArrowSize));
        // With the arrow at 165 the text gets 165 - 15 - 4 = 146 pixels. A very narrow box would
        // give a negative width, hence the floor of 0.
        const QRect textArea(kIndent, 0, std::max(0, arrow.left() - kIndent - 4), height());
        painter.setPen(text);
        painter.setFont(font());
        painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(currentText(), Qt::ElideRight, textArea.width()));
    }
};

} // namespace

ComboBox::ComboBox(QStringList keys, QStringList values, const QString& initialKey,
                   std::function<void(QString)> onChanged, bool enabled, QWidget* parent)
    : QWidget(parent), keys_(std::move(keys)), values_(std::move(values)), onChanged_(std::move(onChanged)),
      box_(new RoundedBox)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 5);
    box_->setObjectName(QStringLiteral("comboBox"));
    box_->setFixedHeight(42);
    QFont font = box_->font();
    font.setPixelSize(15);
    box_->setFont(font);
    enabled_ = enabled;
    layout->addWidget(box_);
    const auto initial = comboInitialIndex(keys_, values_, initialKey);
    // No starting entry: the box stays disabled whatever `enabled` says, nothing is connected and
    // `shown_` stays -1.
    if (!initial) {
        box_->setEnabled(false);
        return;
    }
    box_->addItems(values_);
    box_->setCurrentIndex(*initial);
    shown_ = *initial;
    box_->setEnabled(enabled);
    // `activated` comes only from the user's picks, so setting the index in code is not reported
    // as a change.
    connect(box_, &QComboBox::activated, this, &ComboBox::chosen);
}

QString ComboBox::shownValue() const
{
    return shown_ < 0 ? QString() : values_.value(shown_);
}

void ComboBox::chosen(int index)
{
    // Compares texts, not indexes: picking the shown entry again, or another with the same text,
    // reports nothing.
    if (index < 0 || index >= values_.size() || values_[index] == shownValue()) {
        return;
    }
    // Moved before the key is looked up, so shownValue() follows the pick even when there is no
    // key or no callback.
    shown_ = index;
    if (const auto key = comboKeyForValue(keys_, values_, values_[index]); key && onChanged_) {
        onChanged_(*key);
    }
}

} // namespace app
