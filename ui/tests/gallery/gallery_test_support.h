#pragma once

// For tests that drive dialogs in a dialog_gallery window: the core calls
// made so far, and the dialog's widgets found by name.

#include "core/stand_in.h"
#include "gallery/gallery.h"
#include "models/shell/overlay_dialog_manager.h"
#include "tests/stand_in_sessions.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace app::test {

inline QString S(const char* s)
{
    return QString::fromUtf8(s);
}

// Closes the entry's dialogs and waits until the sessions their pages opened
// have closed, while the window's engine is still there to close them. A
// session entry's own test session goes with the window.
inline bool closeEntry(GalleryWindow& gallery, const GalleryEntry& entry)
{
    if (OverlayDialogManager* dialogs = gallery.dialogs()) {
        dialogs->dismissAll();
    }
    return standInSessionsClosed(entry.needs == GalleryEntry::Needs::session ? 1 : 0);
}

struct Call {
    std::string fn;
    nlohmann::json args;
};

// The calls logged so far whose names are among `names` (all without), in order.
inline std::vector<Call> calls(std::initializer_list<const char*> names = {})
{
    std::vector<Call> out;
    for (const std::string& line : core::readCallLog()) {
        const auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_object()) {
            continue;
        }
        const std::string fn = j.value("fn", "");
        if (names.size() == 0 ||
            std::find_if(names.begin(), names.end(), [&](const char* n) { return fn == n; }) != names.end()) {
            out.push_back({fn, j.value("args", nlohmann::json::object())});
        }
    }
    return out;
}

// A test's own HOME over the stand-in core. The core answers asynchronous
// calls on a thread of its own and reads HOME when it comes to each, so a
// call one test left queued is answered under the next test's HOME: a save
// there, before that test seeds its state file, has the core keep an empty
// state and never read the file. The calls queued before are answered
// before this HOME takes over, and the test's own before it hands HOME back;
// declare it before the window, which makes its last calls as it goes.
class CoreTempHome {
public:
    CoreTempHome() = default;
    ~CoreTempHome() { drain(); }
    CoreTempHome(const CoreTempHome&) = delete;
    CoreTempHome& operator=(const CoreTempHome&) = delete;

    const std::filesystem::path& path() const { return home_.path(); }

private:
    static void drain() { EXPECT_TRUE(core::drainCoreTasks(15000)) << "the core's queued calls were not answered"; }
    struct DrainedFirst {
        DrainedFirst() { drain(); }
    } drainedFirst_;
    test_support::TempHome home_;
};

// Opens `show` in the gallery window as an entry of its own; true once the
// window is open.
inline bool openInGallery(GalleryWindow& gallery, std::function<void(engine::Engine&)> show)
{
    static std::function<void(engine::Engine&)> current;
    static const GalleryEntry entry{QStringLiteral("testEntry"), GalleryEntry::Needs::window,
                                    [](GalleryContext& c) { current(c.engine); }};
    current = std::move(show);
    bool opened = false;
    QObject::connect(&gallery, &GalleryWindow::opened, [&opened] { opened = true; });
    gallery.open(entry);
    return test_support::waitUntil([&] { return opened; }, 15000);
}

// The visible widget of that name in `window`, once there is one.
template <class T = QWidget>
T* findShown(QWidget* window, const QString& name)
{
    T* found = nullptr;
    test_support::waitUntil([&] {
        for (T* w : window->findChildren<T*>(name)) {
            if (w->isVisible()) {
                found = w;
                return true;
            }
        }
        return false;
    });
    return found;
}

// Whether a widget of that name shows now (no waiting: for absences).
inline bool showsNow(QWidget* window, const QString& name)
{
    const auto all = window->findChildren<QWidget*>(name);
    return std::any_of(all.begin(), all.end(), [](QWidget* w) { return w->isVisible(); });
}

} // namespace app::test
