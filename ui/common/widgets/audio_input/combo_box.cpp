/*
 * Wraps a QComboBox that shows values while its owner deals in keys. A pick goes from the box's
 * index to the value, then through comboKeyForValue to the key that the callback gets. shown_
 * holds the last accepted index, so picking the value already shown reports nothing. The colours
 * are kept in a style sheet that is rebuilt when the wrapper's palette changes.
 */
#include "common/widgets/audio_input/combo_box.h"

#include "models/shell/session_dialog_rules.h"

#include <QComboBox>
#include <QEvent>
#include <QVBoxLayout>

namespace app {

ComboBox::ComboBox(QStringList keys, QStringList values, const QString& initialKey,
                   std::function<void(QString)> onChanged, bool enabled, QWidget* parent)
    : QWidget(parent), keys_(std::move(keys)), values_(std::move(values)), onChanged_(std::move(onChanged)),
      box_(new QComboBox)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 5);
    box_->setObjectName(QStringLiteral("comboBox"));
    box_->setFixedHeight(42);
    // Must be set before restyle, which picks the border colour from it.
    enabled_ = enabled;
    restyle();
    layout->addWidget(box_);
    const auto initial = comboInitialIndex(keys_, values_, initialKey);
    // Without a valid start index the box stays empty and disabled, and its signal is left
    // unconnected, so the callback cannot run.
    if (!initial) {
        box_->setEnabled(false);
        return;
    }
    box_->addItems(values_);
    box_->setCurrentIndex(*initial);
    shown_ = *initial;
    box_->setEnabled(enabled);
    // activated comes from a user's pick and not from setCurrentIndex, so the initial selection is
    // not reported as a change.
    connect(box_, &QComboBox::activated, this, &ComboBox::chosen);
}

void ComboBox::restyle()
{
    // A style sheet keeps the palette the box had when it was set, so the
    // colours are written out from the wrapper's palette, which follows the
    // window's theme, each time that palette changes.
    const QPalette p = palette();
    box_->setStyleSheet(
        QStringLiteral("QComboBox { border: 1px solid %1; border-radius: 8px; padding-left: 15px; font-size: 15px; "
                       "background: %2; color: %3; } QComboBox::drop-down { width: 35px; } "
                       "QComboBox QAbstractItemView { background: %2; color: %3; selection-background-color: %4; "
                       "selection-color: %5; }")
            .arg(enabled_ ? p.color(QPalette::Mid).name() : QStringLiteral("lightgrey"), p.color(QPalette::Base).name(),
                 p.color(QPalette::Text).name(), p.color(QPalette::Highlight).name(),
                 p.color(QPalette::HighlightedText).name()));
}

void ComboBox::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The sheet is set on the inner box, so restyling does not change this widget's palette and
    // start the handler again.
    if (event->type() == QEvent::PaletteChange) {
        restyle();
    }
}

QString ComboBox::shownValue() const
{
    return shown_ < 0 ? QString() : values_.value(shown_);
}

void ComboBox::chosen(int index)
{
    // Values are compared, not indexes: two entries with the same text count as the same choice.
    if (index < 0 || index >= values_.size() || values_[index] == shownValue()) {
        return;
    }
    shown_ = index;
    if (const auto key = comboKeyForValue(keys_, values_, values_[index]); key && onChanged_) {
        onChanged_(*key);
    }
}

} // namespace app
