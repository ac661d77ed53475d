#pragma once

// What the settings pages' tests share: the stand-in's answers, taps, and
// finding what a person would see.

#include "widgets/dialog/overlay_layer.h"
#include "core/stand_in.h"
#include "models/shell/overlay_dialog_manager.h"
#include "models/settings/settings_tab_key.h"
#include "tests/find_shown.h"
#include "tests/typed_text.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

namespace app {

inline void PrintTo(SettingsTabKey key, std::ostream* out)
{
    *out << tabKeyLabel(key).toStdString();
}

namespace test {

inline void writeSettingsAnswers(const std::string& json)
{
    std::filesystem::create_directories(core::stateDirectory());
    const auto path = core::stateDirectory() / "test_answers.json";
    std::ofstream(path.string() + ".new") << json;
    std::filesystem::rename(path.string() + ".new", path);
}

// A press and release at the widget's centre.
inline void tapWidget(QWidget* target)
{
    const QPointF at = QRectF(target->rect()).center();
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }
}

// A shown window whose overlay takes the dialogs of `manager` while it lives.
class DialogHost {
public:
    explicit DialogHost(OverlayDialogManager& manager) : manager_(manager)
    {
        window_.resize(600, 400);
        overlay_ = new OverlayLayer(&window_);
        manager_.setOverlayHost(overlay_);
        window_.show();
    }
    ~DialogHost() { manager_.setOverlayHost(nullptr); }
    OverlayLayer* overlay() const { return overlay_; }

private:
    OverlayDialogManager& manager_;
    QWidget window_;
    OverlayLayer* overlay_ = nullptr;
};

} // namespace test
} // namespace app
