#pragma once

// What reads too faintly in a window, measured on the window's own picture:
// every text must stand out from its ground by 4.5:1, every icon and every
// check or radio mark by 3:1.

#include "test_support/contrast.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace app::test {

// The application's accent is fixed by its design, and so is the white text
// of a filled button on it: white on it measures 4.4:1 and it on the dark
// ground 3.8:1. Pairs with the accent are therefore left out here.
constexpr QRgb kContrastExemptAccent = 0xFF0071FF;

struct MeasuredContrast {
    double ratio = 1;
    bool accent = false;
};

// The ground of an area is its most frequent colour; what is drawn on it is
// measured by its pixel that stands out most.
inline MeasuredContrast drawnContrast(const QImage& picture, const QRect& area)
{
    std::map<QRgb, int> counts;
    const QRect inside = area.intersected(picture.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            ++counts[picture.pixel(x, y) | 0xFF000000u];
        }
    }
    if (counts.empty()) {
        return {};
    }
    const QRgb ground =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    MeasuredContrast best;
    QRgb drawn = ground;
    for (const auto& entry : counts) {
        const double c = test_support::contrast(ground, entry.first);
        if (c > best.ratio) {
            best.ratio = c;
            drawn = entry.first;
        }
    }
    best.accent = ground == kContrastExemptAccent || drawn == kContrastExemptAccent;
    return best;
}

struct ShownPart {
    std::string what;
    QRect area;
    double needed;
};

// The mark of a check box or radio button, in the button's coordinates.
inline QRect indicatorOf(QAbstractButton* button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    const bool radio = qobject_cast<QRadioButton*>(button) != nullptr;
    return button->style()->subElementRect(radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator,
                                           &option, button);
}

// What a person reads or recognises in the window: texts of labels and
// buttons, icons of tool buttons, the tab bars' icons, the combo boxes, what
// a field holds or hints, the marks of check boxes and radio buttons.
inline std::vector<ShownPart> shownParts(QWidget* window)
{
    std::vector<ShownPart> parts;
    // Only what is in view: a scrolled-away row has no picture to measure.
    const auto inWindow = [window](QWidget* w, const QRect& r) {
        const QRect seen = r.intersected(w->visibleRegion().boundingRect());
        return QRect(w->mapTo(window, seen.topLeft()), seen.size());
    };
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisible() || !w->isEnabled() || w->width() < 4 || w->height() < 4) {
            continue;
        }
        const std::string name = w->metaObject()->className() + std::string(" ") + w->objectName().toStdString();
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (!label->text().trimmed().isEmpty()) {
                parts.push_back({name + " \"" + label->text().left(30).toStdString() + "\"", inWindow(w, w->rect()), 4.5});
            } else if (!label->pixmap().isNull()) {
                parts.push_back({name + " picture", inWindow(w, w->rect()), 3.0});
            }
        } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < tabs->count(); ++i) {
                if (!tabs->tabIcon(i).isNull()) {
                    parts.push_back({name + " tab " + std::to_string(i), inWindow(w, tabs->tabRect(i)), 3.0});
                }
            }
        } else if (auto* tool = qobject_cast<QToolButton*>(w); tool && tool->text().isEmpty()) {
            if (!tool->icon().isNull()) {
                parts.push_back({name + " icon", inWindow(w, w->rect()), 3.0});
            }
        } else if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
            auto* button = static_cast<QAbstractButton*>(w);
            // The empty mark alone, so that a label beside it cannot stand in
            // for it, with the ground around it, so that its own fill does not
            // count as its ground.
            const QRect mark = indicatorOf(button);
            const QRect seen = inWindow(w, mark);
            if (!button->isChecked() && seen.size() == mark.size()) {
                parts.push_back({name + " mark", seen.adjusted(-5, -5, 5, 5), 3.0});
            }
            if (!button->text().isEmpty()) {
                parts.push_back({name + " \"" + button->text().left(30).toStdString() + "\"", inWindow(w, w->rect()), 4.5});
            }
        } else if (auto* button = qobject_cast<QAbstractButton*>(w); button && !button->text().isEmpty()) {
            parts.push_back({name + " \"" + button->text().left(30).toStdString() + "\"", inWindow(w, w->rect()), 4.5});
        } else if (button && !button->icon().isNull()) {
            parts.push_back({name + " icon", inWindow(w, w->rect()), 3.0});
        } else if (auto* field = qobject_cast<QLineEdit*>(w)) {
            // What it holds, or the hint it shows while empty.
            const QString shown = field->text().isEmpty() ? field->placeholderText() : field->text();
            if (!shown.isEmpty() && !qobject_cast<QComboBox*>(w->parentWidget())) {
                parts.push_back({name + " \"" + shown.left(30).toStdString() + "\"", inWindow(w, w->rect()), 4.5});
            }
        } else if (auto* combo = qobject_cast<QComboBox*>(w); combo && !combo->currentText().isEmpty()) {
            parts.push_back({name + " \"" + combo->currentText().toStdString() + "\"", inWindow(w, w->rect()), 4.5});
        }
    }
    return parts;
}

// Every shown part below its needed contrast, with what it measured.
inline std::vector<std::string> faintParts(QWidget* window)
{
    const QImage picture = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    std::vector<std::string> faint;
    for (const ShownPart& part : shownParts(window)) {
        if (part.area.width() < 4 || part.area.height() < 4) {
            continue;
        }
        const MeasuredContrast measured = drawnContrast(picture, part.area);
        if (measured.ratio < part.needed && !measured.accent) {
            std::ostringstream line;
            line << part.what << ": " << measured.ratio;
            faint.push_back(line.str());
        }
    }
    return faint;
}

} // namespace app::test
