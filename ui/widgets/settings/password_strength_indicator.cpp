/*
 * Grades a password and shows the result as coloured bars and a word. setPassword() is the single
 * entry for changes: it stores the level computed from the two thresholds, recolours the bars
 * through barColors() and then sets or hides the label. The password itself is not kept, only the
 * level and the label's text.
 */
#include "widgets/settings/password_strength_indicator.h"

#include "engine/engine.h"
#include "models/shell/translation.h"

#include <QColor>
#include <QHBoxLayout>
#include <QLabel>

namespace app {
namespace {

const QColor kGrey(0xE0, 0xE0, 0xE0);
const QColor kYellow(0xFF, 0xC1, 0x07);
const QColor kBlue(0x21, 0x96, 0xF3);
const QColor kGreen(0x4C, 0xAF, 0x50);

} // namespace

PasswordStrengthIndicator::PasswordStrengthIndicator(engine::Engine* engine, double weakToMedium, double mediumToStrong,
                                                     QWidget* parent)
    : QWidget(parent), engine_(engine), weakToMedium_(weakToMedium), mediumToStrong_(mediumToStrong), label_(new QLabel)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    for (int i = 0; i < 3; ++i) {
        auto* bar = new QWidget;
        bar->setObjectName(QStringLiteral("strengthBar"));
        bar->setFixedHeight(8);
        // A plain QWidget does not fill itself from its palette by default; without this the
        // colours set in setPassword() would not show.
        bar->setAutoFillBackground(true);
        bars_ << bar;
        row->addWidget(bar, 1);
    }
    label_->setObjectName(QStringLiteral("strengthLabel"));
    row->addWidget(label_);
    // Must come last, as it uses the bars and the label; it gives the empty state, all grey with
    // the label hidden.
    setPassword(QString());
}

void PasswordStrengthIndicator::setPassword(const QString& password)
{
    using password_rules::StrengthLevel;
    level_ = password_rules::strengthLevel(password, weakToMedium_, mediumToStrong_);
    // One colour per bar: barColors() returns three for every level, matching the three bars made
    // in the constructor.
    const QList<QColor> colors = barColors();
    for (int i = 0; i < bars_.size(); ++i) {
        QPalette p = bars_[i]->palette();
        p.setColor(QPalette::Window, colors[i]);
        bars_[i]->setPalette(p);
    }
    QString text;
    switch (level_) {
    case StrengthLevel::weak:
        text = QStringLiteral("Weak");
        break;
    case StrengthLevel::medium:
        text = QStringLiteral("Medium");
        break;
    case StrengthLevel::strong:
        text = QStringLiteral("Strong");
        break;
    // Leaves the text empty, which hides the label below.
    case StrengthLevel::empty:
        break;
    }
    // The level's English word is shown when there is no engine to translate it.
    text_ = text.isEmpty() || !engine_ ? text : translate(*engine_, text);
    label_->setText(text_);
    // No label takes no room.
    label_->setVisible(!text.isEmpty());
    // The gap of 8 between the bars and the word is there only when there is a word.
    label_->setContentsMargins(text.isEmpty() ? 0 : 8, 0, 0, 0);
}

// Depends on `level_` alone, so it is correct only after setPassword() has updated it. The number
// of coloured bars rises with the level: one, two, three.
QList<QColor> PasswordStrengthIndicator::barColors() const
{
    using password_rules::StrengthLevel;
    switch (level_) {
    case StrengthLevel::weak:
        return {kYellow, kGrey, kGrey};
    case StrengthLevel::medium:
        return {kBlue, kBlue, kGrey};
    case StrengthLevel::strong:
        return {kGreen, kGreen, kGreen};
    case StrengthLevel::empty:
        break;
    }
    return {kGrey, kGrey, kGrey};
}


} // namespace app
