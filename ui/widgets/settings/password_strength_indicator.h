#pragma once

#include "models/shell/text_rules.h"

#include <QWidget>

class QLabel;

namespace engine {
class Engine;
}

namespace app {

// Three bars 8 high and a label: grey while empty, yellow "Weak", blue
// "Medium" (two bars), green "Strong" (three bars).
class PasswordStrengthIndicator : public QWidget {
    Q_OBJECT
public:
    PasswordStrengthIndicator(engine::Engine* engine, double weakToMedium = 0.33, double mediumToStrong = 0.67,
                              QWidget* parent = nullptr);
    // Fed with the trimmed password on every change.
    void setPassword(const QString& password);
    password_rules::StrengthLevel level() const { return level_; }
    // The colour of each bar, left to right.
    QList<QColor> barColors() const;
    QString labelText() const { return text_; }

private:
    engine::Engine* engine_;
    double weakToMedium_;
    double mediumToStrong_;
    password_rules::StrengthLevel level_ = password_rules::StrengthLevel::empty;
    QList<QWidget*> bars_;
    QLabel* label_;
    QString text_;
};

} // namespace app
