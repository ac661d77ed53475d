/*
 * Shows a row of rule names as chips that change colour as a text meets or fails each rule,
 * wrapping onto new lines where the width runs out. FlowLayout measures and places with the same
 * routine, arrange(), so the height it announces agrees with the lines it lays out. RuleChips
 * fills such a layout with labels and runs its validator for each one whenever the text changes.
 */
#include "widgets/settings/rule_chips.h"

#include <QColor>
#include <QLabel>

namespace app {

FlowLayout::FlowLayout(QWidget* parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent), hSpacing_(horizontalSpacing), vSpacing_(verticalSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

// A layout owns its items, so they are deleted here; takeAt() returns null once the list is empty,
// which ends the loop.
FlowLayout::~FlowLayout()
{
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

void FlowLayout::addItem(QLayoutItem* item)
{
    items_.append(item);
}

// Gives null for an index out of range, which is how Qt's layout code finds the end.
QLayoutItem* FlowLayout::itemAt(int index) const
{
    return items_.value(index);
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

// A trial run that moves nothing.
int FlowLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

// The largest single item sets the minimum, since every item may stand on a line of its own.
QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem* item : items_) {
        size = size.expandedTo(item->minimumSize());
    }
    return size;
}

// Wide enough for every item on one line; the dialog's width limit makes it wrap.
QSize FlowLayout::sizeHint() const
{
    int width = 0;
    int height = 0;
    for (const QLayoutItem* item : items_) {
        // Spacing goes between items only: widths 50 and 60 with a spacing of 4 give 114.
        width += item->sizeHint().width() + (width > 0 ? hSpacing_ : 0);
        height = std::max(height, item->sizeHint().height());
    }
    return {width, height};
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const
{
    int x = rect.x();
    int y = rect.y();
    int lineHeight = 0;
    for (QLayoutItem* item : items_) {
        const QSize hint = item->sizeHint();
        // The first item of a line never wraps, even when too wide, or it would leave an empty
        // line above. QRect::right() is x + width - 1, hence the + 1: in a width of 100, an item
        // at 52 fits if it is 48 wide and wraps at 49.
        if (x > rect.x() && x + hint.width() > rect.right() + 1) {
            x = rect.x();
            y += lineHeight + vSpacing_;
            lineHeight = 0;
        }
        if (apply) {
            item->setGeometry(QRect(QPoint(x, y), hint));
        }
        x += hint.width() + hSpacing_;
        lineHeight = std::max(lineHeight, hint.height());
    }
    // Height used, relative to the top: two lines of 20 with a spacing of 8 give 48, no items give
    // 0.
    return y + lineHeight - rect.y();
}

RuleChips::RuleChips(const QStringList& names, std::function<bool(int, const QString&)> validate, QWidget* parent)
    : QWidget(parent), validate_(std::move(validate))
{
    auto* flow = new FlowLayout(this, 4, 8);
    for (const QString& name : names) {
        auto* chip = new QLabel(name);
        chip->setObjectName(QStringLiteral("ruleChip"));
        flow->addWidget(chip);
        // `chips_` and `met_` grow together; their shared index is the rule number passed to the
        // validator.
        chips_ << chip;
        met_ << false;
    }
    // Colours the chips for an empty text. This already calls the validator, so it must not be an
    // empty function.
    setText(QString());
}

void RuleChips::setText(const QString& text)
{
    // The rules judge the text without its outer spaces.
    const QString trimmed = text.trimmed();
    for (int i = 0; i < chips_.size(); ++i) {
        met_[i] = validate_(i, trimmed);
        const QColor fg = QColor::fromRgba(met_[i] ? kMetText : kFailedText);
        const QColor bg = QColor::fromRgba(met_[i] ? kMetBackground : kFailedBackground);
        chips_[i]->setStyleSheet(QStringLiteral("color: %1; background-color: %2; border-radius: 4px; padding: 2px 6px;")
                                     .arg(fg.name(), bg.name()));
    }
}

bool RuleChips::isMet(int rule) const
{
    // A rule number out of range counts as not met.
    return met_.value(rule);
}

} // namespace app
