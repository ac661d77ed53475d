/*
 * Provides a radio row that can be clicked anywhere and a box that gets its content later. A click
 * does not select the row: it reports the value through onChanged_, and the mark moves when the
 * owner calls setGroupValue. The box tells through settled whether content arrived.
 */
#include "widgets/base/builders.h"

#include "models/base/log_categories.h"
#include "models/base/future_coroutine.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QRadioButton>
#include <QVBoxLayout>

namespace app {

RadioEntry::RadioEntry(QWidget* title, const QVariant& value, const QVariant& groupValue,
                       std::function<void(const QVariant&)> onChanged, bool dense, QWidget* parent)
    : QWidget(parent), title_(title), radio_(new QRadioButton(this)), value_(value), selected_(value == groupValue),
      dense_(dense), onChanged_(std::move(onChanged))
{
    auto* row = new QHBoxLayout(this);
    const int vertical = dense ? 0 : 4;
    row->setContentsMargins(8, vertical, 8, vertical);
    row->setSpacing(8);
    if (title_) {
        title_->setParent(this);
        row->addWidget(title_, 1);
        // Titles are often labels, which may keep a click to themselves.
        title_->installEventFilter(this);
    }
    // The row speaks for the control: a radio alone in a row unchecks nothing.
    radio_->setAutoExclusive(false);
    radio_->setChecked(selected_);
    row->addWidget(radio_, 0, Qt::AlignRight | Qt::AlignVCenter);
    connect(radio_, &QRadioButton::clicked, this, [this] {
        // A click never unchecks the chosen entry; the group decides.
        radio_->setChecked(selected_);
        choose();
    });
    setCursor(Qt::PointingHandCursor);
}

// Call it on every entry of the group after a change. Setting the mark from code does not emit
// clicked, so this does not lead back to choose().
void RadioEntry::setGroupValue(const QVariant& groupValue)
{
    selected_ = value_ == groupValue;
    radio_->setChecked(selected_);
}

// Clicks on the radio, the row and the title all end here; one on the entry already chosen reports
// nothing.
void RadioEntry::choose()
{
    if (!selected_ && onChanged_) {
        onChanged_(value_);
    }
}

void RadioEntry::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        choose();
    }
}

bool RadioEntry::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == title_ && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && title_->rect().contains(mouse->position().toPoint())) {
            choose();
            // Stops the release here; passed on, it could reach the row's own handler and report
            // the same click twice.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

RadioEntry* getRadio(QWidget* title, const QVariant& value, const QVariant& groupValue,
                     std::function<void(const QVariant&)> onChanged, bool dense, QWidget* parent)
{
    return new RadioEntry(title, value, groupValue, std::move(onChanged), dense, parent);
}

FutureBox::FutureBox(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

// Null content adds nothing and is reported as settled(false), the same as a failure.
void FutureBox::setContent(QWidget* content)
{
    if (content) {
        content_ = content;
        layout()->addWidget(content);
    }
    emit settled(content != nullptr);
}

// The error goes to the debug log only; the box shows no message, and listeners learn just that no
// content came.
void FutureBox::reportFailure(const std::exception_ptr& error)
{
    qCDebug(lcShell).noquote() << coro::errorText(error);
    emit settled(false);
}

} // namespace app
