#pragma once

#include <QObject>
#include <QString>

namespace app {

// A text that views follow: `changed` carries the new value and fires only
// when the value really changed.
class ObservableText : public QObject {
    Q_OBJECT
public:
    explicit ObservableText(QString value = {}, QObject* parent = nullptr)
        : QObject(parent), value_(std::move(value))
    {
    }
    const QString& value() const { return value_; }
    void setValue(const QString& value)
    {
        if (value_ != value) {
            value_ = value;
            emit changed(value_);
        }
    }

signals:
    void changed(const QString& value);

private:
    QString value_;
};

// The same for a flag.
class ObservableBool : public QObject {
    Q_OBJECT
public:
    explicit ObservableBool(bool value = false, QObject* parent = nullptr) : QObject(parent), value_(value) {}
    bool value() const { return value_; }
    void setValue(bool value)
    {
        if (value_ != value) {
            value_ = value;
            emit changed(value_);
        }
    }

signals:
    void changed(bool value);

private:
    bool value_;
};

// A model whose views only need to hear that something changed.
class ChangeNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void notifyListeners() { emit changed(); }

signals:
    void changed();
};

} // namespace app
