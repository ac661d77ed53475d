// dialog_gallery: its list, its arguments, and every entry opened in its own
// window over the stand-in core and closed the way a person closes it.

#include "gallery/gallery.h"

#include "widgets/dialog/custom_alert_dialog.h"
#include "core/stand_in.h"
#include "gallery_test_support.h"
#include "engine/engine.h"
#include "gallery/test_session.h"
#include "models/platform/platform_ffi.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QWidget>

#include <algorithm>

namespace app {
namespace {

using test_support::waitUntil;

// The build must define PELLORA_BIN_DIR as a quoted string, as the compiler joins the two
// neighbouring literals into one path.
QString galleryProgram()
{
    return QStringLiteral(PELLORA_BIN_DIR "/dialog_gallery");
}

// Runs the program to its end under its own HOME.
struct Finished {
    // Stays -1 when runGallery gives up on the program, so a comparison with 0 or 2 fails instead
    // of passing by chance.
    int exitCode = -1;
    QString out;
    QString err;
};
// Starts from the system environment so that whatever else the program needs to run is kept, then
// overrides HOME and the Qt platform. A program that does not start, or is not done within 30 s,
// gives a default Finished: exit code -1 and both texts empty.
Finished runGallery(const QStringList& arguments, const test::CoreTempHome& home)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), QString::fromStdString(home.path().string()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.start(galleryProgram(), arguments);
    Finished run;
    if (!process.waitForFinished(30000)) {
        process.kill();
        // Waits for the killed process to be gone, as a QProcess must not be destroyed while its
        // program still runs.
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

TEST(DialogGallery, ListPrintsEveryNameOncePerLine)
{
    test::CoreTempHome home;
    const Finished run = runGallery({QStringLiteral("--list")}, home);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    QStringList expected;
    for (const GalleryEntry& entry : galleryEntries()) {
        expected << entry.name;
    }
    EXPECT_FALSE(expected.isEmpty());
    // The order counts as well as the names. SkipEmptyParts drops the empty piece that split would
    // give after the last newline.
    EXPECT_EQ(run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
    // removeDuplicates changes the list and returns how many it took out, so this has to come
    // after the comparison above.
    EXPECT_EQ(expected.removeDuplicates(), 0) << "every name once";
}

TEST(DialogGallery, UnknownNamesAndBadArgumentsEndWithoutAWindow)
{
    test::CoreTempHome home;
    const struct {
        QStringList arguments;
        const char* said;
    } rows[] = {
        {{QStringLiteral("noSuchDialog")}, "--list prints every name"},
        {{}, "usage: dialog_gallery"},
        {{QStringLiteral("showLoading"), QStringLiteral("--peer")}, "usage: dialog_gallery"},
        {{QStringLiteral("showLoading"), QStringLiteral("--port"), QStringLiteral("1")}, "usage: dialog_gallery"},
    };
    // Each row must end by itself with code 2 and its hint on stderr. A program that kept running
    // would be killed by runGallery and come back as -1.
    for (const auto& row : rows) {
        const Finished run = runGallery(row.arguments, home);
        EXPECT_EQ(run.exitCode, 2) << row.arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String(row.said))) << run.err.toStdString();
    }
}

// Does not use runGallery, which reads the output after the program's end: here the line has to be
// seen while the dialog is still open.
TEST(DialogGallery, TheProgramOpensTheNamedDialog)
{
    test::CoreTempHome home;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), QString::fromStdString(home.path().string()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.start(galleryProgram(), {QStringLiteral("showLoading")});
    ASSERT_TRUE(process.waitForStarted());
    QByteArray out;
    // Output may come in pieces, so it is gathered until the words are there. The loop also ends
    // when the program exits or stays silent for 30 s; the limit is for each wait, not for the
    // whole loop.
    while (!out.contains("showLoading is open") && process.state() == QProcess::Running &&
           process.waitForReadyRead(30000)) {
        out += process.readAllStandardOutput();
    }
    EXPECT_TRUE(out.contains("dialog_gallery: showLoading is open")) << process.readAllStandardError().toStdString();
    process.kill();
    process.waitForFinished();
}

// The buttons a person presses to close the entry's dialog: Cancel first,
// as a dialog's OK may refuse empty fields.
QPushButton* closingButton(QWidget* window)
{
    // The outer loop runs over the names, so the order of this list decides and not the order of
    // the widgets: with both OK and Cancel in sight, Cancel is returned. A hidden or disabled
    // button is passed over and the search goes on.
    for (const char* name : {"Cancel", "Close", "OK", "Wait", "Connect"}) {
        for (QPushButton* button : window->findChildren<QPushButton*>(QString::fromLatin1(name))) {
            if (button->isVisible() && button->isEnabled()) {
                return button;
            }
        }
    }
    // Null tells the caller's waitUntil to look again, as the buttons may not be there or not be
    // enabled yet.
    return nullptr;
}

TEST(DialogGallery, EveryEntryOpensInItsOwnWindowAndEndsWhenItsDialogCloses)
{
    // What the entries ask `translate` for is checked at the end.
    core::RecordingAskedTexts recording;
    for (const GalleryEntry& entry : galleryEntries()) {
        SCOPED_TRACE(entry.name.toStdString());
        test::CoreTempHome home;
        // Declared after home, so each round destroys the window before the HOME it ran under.
        GalleryWindow gallery(QStringLiteral("123456789"));
        bool opened = false;
        bool closed = false;
        QString failure;
        // Connected before open, so that a signal sent from within open is not missed.
        QObject::connect(&gallery, &GalleryWindow::opened, [&] { opened = true; });
        QObject::connect(&gallery, &GalleryWindow::closed, [&] { closed = true; });
        QObject::connect(&gallery, &GalleryWindow::failed, [&](const QString& why) { failure = why; });
        gallery.open(entry);
        // Either outcome ends the wait, so an entry that fails reports its reason at once and not
        // after 15 s.
        ASSERT_TRUE(waitUntil([&] { return opened || !failure.isEmpty(); }, 15000));
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
        EXPECT_TRUE(gallery.window()->isVisible());
        // Dialogs that ask the core first appear once it has answered.
        ASSERT_TRUE(waitUntil([&] { return gallery.window()->findChild<CustomAlertDialog*>() != nullptr; }));

        QPushButton* button = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (button = closingButton(gallery.window())) != nullptr; }));
        // Not closed before the click: this ties the closed signal below to the button and not to
        // a dialog that went away by itself.
        EXPECT_FALSE(closed);
        button->click();
        EXPECT_TRUE(waitUntil([&] { return closed; }));
        EXPECT_TRUE(test::closeEntry(gallery, entry)) << "a page's session is still open";
    }

    // Every key the entries asked `translate` for came back as words: a name
    // without a blank, of words joined by "_" or "-", is a key, not English.
    const QRegularExpression keyShape(QStringLiteral("^[A-Za-z0-9{}.]+(?:[_-][A-Za-z0-9{}.]+)+$"));
    std::vector<std::string> missing;
    for (const std::string& name : core::askedTexts()) {
        const QString text = QString::fromStdString(name);
        // "Read-only" is English: a capital and a dash, no underscore.
        const bool english = !text.isEmpty() && text.front().isUpper() && !text.contains(QLatin1Char('_'));
        // A text counts as a missing key when it has the key's shape, holds a lower-case letter,
        // is not taken for English and has no words in the core. "one-way-file-transfer-tip" has
        // the shape, "Delete" has no joint and is skipped, and so is "ID_9" for want of a
        // lower-case letter.
        if (keyShape.match(text).hasMatch() && text.contains(QRegularExpression(QStringLiteral("[a-z]"))) &&
            !english && !core::hasTextFor(name)) {
            missing.push_back(name);
        }
    }
    EXPECT_TRUE(missing.empty()) << "keys shown without words: " << ::testing::PrintToString(missing);
}

TEST(DialogGallery, SessionEntriesReachTheAskedPeerWithItsPassword)
{
    test::CoreTempHome home;
    GalleryWindow gallery(QStringLiteral("987654321"));
    bool opened = false;
    QObject::connect(&gallery, &GalleryWindow::opened, [&] { opened = true; });
    // The two ends come from separate calls and the result is used further down, so
    // galleryEntries() has to hand out one lasting list.
    const auto session = std::find_if(galleryEntries().begin(), galleryEntries().end(), [](const GalleryEntry& e) {
        return e.needs == GalleryEntry::Needs::session;
    });
    ASSERT_NE(session, galleryEntries().end());
    gallery.open(*session);
    ASSERT_TRUE(waitUntil([&] { return opened; }, 15000));
    const auto log = core::readCallLog();
    // Both parts must be in the same log line. The function names are passed with their quotes, so
    // a longer name that merely begins alike does not match.
    const auto asked = [&log](const char* fn, const char* part) {
        return std::any_of(log.begin(), log.end(), [&](const std::string& line) {
            return line.find(fn) != std::string::npos && line.find(part) != std::string::npos;
        });
    };
    EXPECT_TRUE(asked("\"session_add_sync\"", "987654321"));
    EXPECT_TRUE(asked("\"session_login\"", "***")) << "the password was given, and never logged";

    // A password the peer does not take ends the session as failed.
    engine::Engine& engine = gallery.engine();
    // Uses the engine of the window opened above, and is declared after that window so that it is
    // destroyed first.
    TestSession wrong(engine, QStringLiteral("987654321"), QStringLiteral("not the password"));
    QString failure;
    QObject::connect(&wrong, &TestSession::failed, [&](const QString& why) { failure = why; });
    wrong.start();
    EXPECT_TRUE(waitUntil([&] { return !failure.isEmpty(); }, 15000));
    EXPECT_TRUE(failure.contains(QStringLiteral("PELLORA_TEST_PEER_PASSWORD"))) << failure.toStdString();
}

} // namespace
} // namespace app
