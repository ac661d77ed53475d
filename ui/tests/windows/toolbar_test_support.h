#pragma once

// What the toolbar's tests share: a window engine whose core is started, the
// sessions they open with the stand-in's test peer, and reading a menu.

#include "bridge/pellora_impl.h"
#include "core/stand_in.h"
#include "engine/engine.h"
#include "models/platform/core_access.h"
#include "models/session/ffi.h"
#include "models/platform/platform_ffi.h"
#include "test_support/qt_helpers.h"
#include "test_support/temp_home.h"

#include <QAction>
#include <QMenu>
#include <QStringList>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace app::toolbar_test {

using test_support::waitFor;

// A menu line as the tests write it: "--" for a divider, else its text with
// "(x)" when checked and "(off)" when disabled.
inline QString line(const QString& text, bool divider, bool checked, bool enabled)
{
    if (divider) {
        return QStringLiteral("--");
    }
    return text + (checked ? QStringLiteral("(x)") : QString()) + (enabled ? QString() : QStringLiteral("(off)"));
}

// The menu's lines that read as text, joined by " | ".
inline QString menuTexts(const QMenu& menu)
{
    QStringList out;
    for (const QAction* a : menu.actions()) {
        if (a->isVisible() && !qobject_cast<const QWidgetAction*>(a)) {
            out << line(a->text(), a->isSeparator(), a->isChecked(), a->isEnabled());
        }
    }
    return out.join(QStringLiteral(" | "));
}

inline QAction* actionNamed(const QMenu& menu, const QString& text)
{
    for (QAction* a : menu.actions()) {
        if (a->text() == text) {
            return a;
        }
    }
    return nullptr;
}

class ToolbarSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PlatformFFI& platform = engine.registry().get<PlatformFFI>();
        platform.setDeviceInfo(QStringLiteral("h"), QStringLiteral("g"));
        ASSERT_TRUE(waitFor(platform.init(QStringLiteral("remote"), 1)));
    }
    void TearDown() override
    {
        for (const auto& s : sessions) {
            core().sessionClose(s->sessionId());
        }
        // Sessions live in the core beyond a test: its work ends before this HOME does.
        core::drainCoreTasks(5000);
    }
    bridge::PelloraImpl& core() { return coreOf(engine); }

    test_support::TempHome home;
    engine::Engine engine{{}, {}};
    std::vector<std::unique_ptr<FFI>> sessions;
};

} // namespace app::toolbar_test
