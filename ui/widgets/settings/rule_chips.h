#pragma once

#include <QLayout>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;

namespace app {

// Lays its items left to right and wraps them onto further lines.
class FlowLayout : public QLayout {
public:
    FlowLayout(QWidget* parent, int horizontalSpacing, int verticalSpacing);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> items_;
    int hSpacing_;
    int vSpacing_;
};

// One chip per rule, green while the rule holds for the current text and
// rose while it fails; 4 apart, lines 8 apart.
class RuleChips : public QWidget {
    Q_OBJECT
public:
    // Text and background of a met and of a failed rule.
    static constexpr QRgb kMetText = 0xFF0A9471;
    static constexpr QRgb kMetBackground = 0xFFD0F7ED;
    static constexpr QRgb kFailedText = 0xFFC6569D;
    static constexpr QRgb kFailedBackground = 0xFFF7CDE8;

    RuleChips(const QStringList& names, std::function<bool(int rule, const QString& text)> validate,
              QWidget* parent = nullptr);
    // Recolours every chip for the (trimmed) text.
    void setText(const QString& text);
    QLabel* chip(int rule) const { return chips_.value(rule); }
    bool isMet(int rule) const;

private:
    std::function<bool(int, const QString&)> validate_;
    QList<QLabel*> chips_;
    QList<bool> met_;
};

} // namespace app
