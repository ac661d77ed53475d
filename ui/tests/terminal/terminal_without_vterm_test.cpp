// A terminal on a machine whose libvterm is not the one the program was
// built for: the tab opens, says why it cannot emulate, and takes input
// without doing anything with it, where it used to end the whole program.
// The process loads a stand-in under libvterm's name first, so the terminal's
// own look-up finds that one; no other test shares the process.

#include "models/terminal/terminal_emulator.h"
#include "widgets/terminal/terminal_view.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include <dlfcn.h>

namespace app {
namespace {

TEST(TerminalWithoutVterm, SaysWhyAndIgnoresInput)
{
    void* stand_in = dlopen(PELLORA_FAKE_VTERM, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(stand_in, nullptr) << dlerror();
    auto freed = reinterpret_cast<int (*)()>(dlsym(stand_in, "fake_vterm_freed"));
    ASSERT_NE(freed, nullptr);

    int output = 0;
    int resizes = 0;
    {
        TerminalEmulator terminal(24, 80, 100);
        EXPECT_TRUE(terminal.unavailable().contains(QStringLiteral("vterm_set_utf8"))) << terminal.unavailable().toStdString();
        EXPECT_EQ(freed(), 1) << "the half-made terminal is given back";
        terminal.onOutput = [&output](const QString&) { ++output; };
        terminal.onResize = [&resizes](int, int, int, int) { ++resizes; };

        TerminalView view(terminal);
        view.resize(400, 300);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        const auto* reason = view.findChild<QLabel*>(QStringLiteral("terminalUnavailable"));
        ASSERT_NE(reason, nullptr);
        EXPECT_TRUE(reason->isVisible());
        EXPECT_EQ(reason->textFormat(), Qt::PlainText);
        EXPECT_EQ(reason->text(), terminal.unavailable());

        terminal.write(QStringLiteral("remote output\r\n"));
        terminal.keyPress(Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        terminal.keyPress(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        terminal.paste(QStringLiteral("pasted\n"));
        terminal.mouseButton(1, 1, 1, true, Qt::NoModifier);
        terminal.mouseMove(2, 2, Qt::NoModifier);
        const int resizesBefore = resizes;
        terminal.resize(10, 20, 200, 120);
        EXPECT_EQ(output, 0) << "nothing is sent to the peer";
        EXPECT_EQ(resizes, resizesBefore + 1) << "the size still reaches the peer";
        EXPECT_EQ(terminal.lineText(0), QString());
        EXPECT_EQ(terminal.cell(0, 0).bg, terminal.palette().background);
        view.grab(); // paints the blank grid
    }
    EXPECT_EQ(freed(), 1) << "and not again when the terminal goes";
}

} // namespace
} // namespace app
