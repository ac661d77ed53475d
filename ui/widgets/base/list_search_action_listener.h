#pragma once

#include "models/peers/timeout_string_buffer.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace app {

// Turns the characters typed while a list has the keyboard focus into
// type-ahead searches: each one goes through the list's buffer, which says
// whether to search for its text from the top or step to the next match.
// Keys without a character pass on untouched.
class ListSearchActionListener : public QObject {
    Q_OBJECT
public:
    using Report = std::function<void(const QString&)>;

    // `buffer` belongs to the caller so that it outlives the list's rebuilds.
    ListSearchActionListener(QWidget* list, TimeoutStringBuffer& buffer, Report onNext, Report onSearch);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> list_;
    TimeoutStringBuffer& buffer_;
    Report onNext_;
    Report onSearch_;
};

} // namespace app
