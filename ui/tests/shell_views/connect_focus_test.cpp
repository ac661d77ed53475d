// The focus scope that `connect` lets go of after a request, on real widgets.

#include "services/windows/focus_scope.h"

#include "test_support/qt_wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>

namespace app {
namespace {

using test_support::waitUntil;

TEST(ConnectFocus, TheTypedInBoxLetsGoAndOtherWindowsKeepTheirFocus)
{
    QWidget window;
    auto* box = new QLineEdit;
    auto* button = new QWidget;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(box);
    layout->addWidget(button);
    window.show();
    window.activateWindow();
    box->setFocus();
    ASSERT_TRUE(waitUntil([&] { return box->hasFocus(); }));

    unfocusScopeOf(button)();
    EXPECT_FALSE(box->hasFocus());

    // A caller that is already gone changes nothing.
    box->setFocus();
    ASSERT_TRUE(waitUntil([&] { return box->hasFocus(); }));
    auto* gone = new QWidget(&window);
    auto unfocus = unfocusScopeOf(gone);
    delete gone;
    unfocus();
    EXPECT_TRUE(box->hasFocus());
}

} // namespace
} // namespace app
