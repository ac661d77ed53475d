#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>

class QComboBox;

namespace app {

// The settings pages' drop-down: shows `values`, reports the key of a newly
// chosen one. Without entries, or with unequal lists, it shows nothing and
// cannot be opened.
class ComboBox : public QWidget {
    Q_OBJECT
public:
    ComboBox(QStringList keys, QStringList values, const QString& initialKey, std::function<void(QString)> onChanged,
             bool enabled = true, QWidget* parent = nullptr);
    QComboBox* box() const { return box_; }
    QString shownValue() const;

private:
    void chosen(int index);

    QStringList keys_;
    QStringList values_;
    std::function<void(QString)> onChanged_;
    QComboBox* box_;
    int shown_ = -1;
    bool enabled_ = true;
};

} // namespace app
