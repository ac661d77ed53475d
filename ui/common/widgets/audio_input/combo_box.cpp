#include "common/widgets/audio_input/combo_box.h"

#include "models/shell/session_dialog_rules.h"

#include <QComboBox>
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
    box_->setStyleSheet(QStringLiteral("QComboBox { border: 1px solid %1; border-radius: 8px; padding-left: 15px; "
                                       "font-size: 15px; } QComboBox::drop-down { width: 35px; }")
                            .arg(enabled ? QStringLiteral("palette(mid)") : QStringLiteral("lightgrey")));
    layout->addWidget(box_);
    const auto initial = comboInitialIndex(keys_, values_, initialKey);
    if (!initial) {
        box_->setEnabled(false);
        return;
    }
    box_->addItems(values_);
    box_->setCurrentIndex(*initial);
    shown_ = *initial;
    box_->setEnabled(enabled);
    connect(box_, &QComboBox::activated, this, &ComboBox::chosen);
}

QString ComboBox::shownValue() const
{
    return shown_ < 0 ? QString() : values_.value(shown_);
}

void ComboBox::chosen(int index)
{
    if (index < 0 || index >= values_.size() || values_[index] == shownValue()) {
        return;
    }
    shown_ = index;
    if (const auto key = comboKeyForValue(keys_, values_, values_[index]); key && onChanged_) {
        onChanged_(*key);
    }
}

} // namespace app
