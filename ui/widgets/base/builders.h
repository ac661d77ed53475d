#pragma once

#include "models/base/future_coroutine.h"

#include <QFuture>
#include <QVariant>
#include <QWidget>

#include <exception>
#include <functional>
#include <optional>

class QRadioButton;

namespace app {

// A row of a radio list: the title, then the radio control, in compact density.
// Choosing the row when it isn't the group's value calls `onChanged` with it.
class RadioEntry : public QWidget {
    Q_OBJECT
public:
    RadioEntry(QWidget* title, const QVariant& value, const QVariant& groupValue,
               std::function<void(const QVariant&)> onChanged, bool dense, QWidget* parent = nullptr);

    QRadioButton* radio() const { return radio_; }
    QWidget* title() const { return title_; }
    bool isDense() const { return dense_; }
    // The group's value changed: the control follows.
    void setGroupValue(const QVariant& groupValue);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void choose();

    QWidget* title_;
    QRadioButton* radio_;
    QVariant value_;
    bool selected_;
    bool dense_;
    std::function<void(const QVariant&)> onChanged_;
};

RadioEntry* getRadio(QWidget* title, const QVariant& value, const QVariant& groupValue,
                     std::function<void(const QVariant&)> onChanged, bool dense = false, QWidget* parent = nullptr);

// An empty box that takes the builder's widget once a future has a value; a
// failed future is printed and leaves the box empty, as does one that ends
// without a value.
class FutureBox : public QWidget {
    Q_OBJECT
public:
    explicit FutureBox(QWidget* parent = nullptr);
    // The builder's widget, or null while (or when) there is none.
    QWidget* content() const { return content_; }
    void setContent(QWidget* content);
    void reportFailure(const std::exception_ptr& error);

signals:
    void settled(bool hasContent);

private:
    QWidget* content_ = nullptr;
};

namespace detail {

// Owned by the box. It is filled on a later turn of the loop, also for a
// future that has finished: whoever made it places and connects it first.
template <class T>
QFuture<void> fillFutureBox(FutureBox* box, QFuture<T> future, std::function<QWidget*(const T&)> builder)
{
    co_await coro::delay(box, 0);
    std::optional<T> value;
    try {
        value.emplace(co_await future);
    } catch (const coro::Canceled&) {
        box->setContent(nullptr);
        co_return;
    } catch (...) {
        box->reportFailure(std::current_exception());
        co_return;
    }
    box->setContent(builder(*value));
}

} // namespace detail

template <class T>
FutureBox* futureBuilder(const QFuture<T>& future, std::function<QWidget*(const T&)> builder,
                         QWidget* parent = nullptr)
{
    auto* box = new FutureBox(parent);
    detail::fillFutureBox(box, future, std::move(builder));
    return box;
}

} // namespace app
