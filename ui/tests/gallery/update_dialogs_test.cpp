// The update's dialogs in a dialog_gallery window over the stand-in core:
// a page that names no release, and a download that fails, whose error
// dialog adds the core's reason and offers "Retry".

#include "widgets/settings/update_progress.h"

#include "widgets/dialog/custom_alert_dialog.h"
#include "engine/engine.h"
#include "gallery/gallery.h"
#include "gallery_test_support.h"
#include "test_support/local_servers.h"
#include "test_support/signing.h"
#include "test_support/temp_home.h"
#include "tests/shell_views/stand_in_core.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace app {
namespace {

using test_support::waitUntil;

// Buttons come back in findChildren order, and the exact-list checks below rely on that order.
// isVisible is false for a button hidden on its own and for one whose dialog is not showing yet,
// so a dialog that has not appeared gives an empty list.
QStringList visibleButtons(QWidget* dialog)
{
    QStringList names;
    for (auto* b : dialog->findChildren<QPushButton*>()) {
        if (b->isVisible()) {
            names << b->text();
        }
    }
    return names;
}

// Starts the update of `page` in a gallery window.
void openUpdate(GalleryWindow& gallery, const char* page)
{
    // An ASSERT leaves only the function it stands in, so callers wrap this helper in
    // ASSERT_NO_FATAL_FAILURE to stop as well. The lambda keeps the bare pointer, so the text of
    // `page` must stay alive until the action has run.
    ASSERT_TRUE(test::openInGallery(
        gallery, [page](engine::Engine& engine) { handleUpdate(engine, QString::fromLatin1(page)); }));
}

TEST(UpdateDialogs, AFailedDownloadShowsTheFixedTextTheReasonAndRetry)
{
    // Declared before the gallery, so the home is destroyed after the window that uses it.
    test::CoreTempHome home;
    GalleryWindow gallery(QStringLiteral("123456789"));
    // Nothing listens on the discard port.
    ASSERT_NO_FATAL_FAILURE(openUpdate(gallery, "http://127.0.0.1:9/o/r/releases/tag/1.2.3"));
    CustomAlertDialog* error = nullptr;
    // Each poll looks the dialog up again and stores it, so `error` is non-null and visible once
    // this assertion has passed.
    ASSERT_TRUE(waitUntil([&] {
        error = gallery.window()->findChild<CustomAlertDialog*>(QStringLiteral("updateError"));
        return error && error->isVisible();
    }, 15000));
    const auto calls = test::calls({"main_set_common"});
    // front() on an empty container is undefined, hence a fatal check here.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().args.value("key", ""), "download-new-version");
    // The download address is derived from the page's: `/releases/tag/1.2.3` becomes
    // `/releases/download/1.2.3/`, and the tag is used again in the file name,
    // `Pellora-1.2.3-x86_64.tar.gz`.
    EXPECT_EQ(calls.front().args.value("value", ""),
              "http://127.0.0.1:9/o/r/releases/download/1.2.3/Pellora-1.2.3-x86_64.tar.gz");
    EXPECT_FALSE(error->findChild<QLabel*>(QStringLiteral("reason"))->text().isEmpty());
    EXPECT_EQ(visibleButtons(error), (QStringList{"Download", "Retry", "Close"}));
    // The progress dialog is closed before the error shows; it may still
    // wait for its deferred deletion.
    const auto* progress = gallery.window()->findChild<CustomAlertDialog*>(QStringLiteral("updateProgress"));
    EXPECT_TRUE(progress == nullptr || !progress->isVisible()) << "the progress dialog went first";
}

TEST(UpdateDialogs, APageWithoutATagSegmentIsAnErrorBoxWithTheLink)
{
    test::CoreTempHome home;
    GalleryWindow gallery(QStringLiteral("123456789"));
    // The host contains "tag" but no path segment equals it, so merely finding the letters
    // somewhere in the address is not enough to name a release.
    ASSERT_NO_FATAL_FAILURE(openUpdate(gallery, "https://tag.example/o/r/releases/1.2.3"));
    CustomAlertDialog* box = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (box = gallery.window()->findChild<CustomAlertDialog*>()) != nullptr; }));
    EXPECT_TRUE(test::calls({"main_set_common"}).empty()) << "nothing is downloaded";
    EXPECT_TRUE(visibleButtons(box).contains(QStringLiteral("Close")));
}

// The keys the update told the core, in order.
QStringList updateSteps()
{
    QStringList keys;
    for (const auto& call : test::calls({"main_set_common"})) {
        // A call without a key adds an empty string instead of vanishing, so it would still upset
        // an exact comparison of the steps.
        keys << QString::fromStdString(call.args.value("key", ""));
    }
    return keys;
}

TEST(UpdateDialogs, OnlyASignedPackageReachesUpdateMe)
{
    namespace fs = std::filesystem;
    // Made once for both rows: it is the key announced to the core each time, while `other` is a
    // fresh pair that the core is never told about.
    const test_support::KeyPair key;
    const struct {
        const char* name;
        bool goodSignature;
    } rows[] = {{"signed", true}, {"signed by another key", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row builds its own home, site, server and window. They go in reverse order, so the
        // window is gone before the server stops and the site's files are removed.
        test::CoreTempHome home;
        test_support::TempDir site;
        // The folders mirror the address path, so a page at `/o/r/releases/tag/1.2.3` leads to a
        // package the file server finds under `o/r/releases/download/1.2.3`.
        const fs::path release = site.path() / "o/r/releases/download/1.2.3";
        fs::create_directories(release);
        fs::create_directories(site.path() / "src/Pellora");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // tar reads it.
        std::ofstream(site.path() / "src/Pellora/VERSION") << "1.2.3\n";
        const fs::path package = release / "Pellora-1.2.3-x86_64.tar.gz";
        // With -C the archive's entries start at `Pellora/` and not at the temporary directory's
        // path.
        const std::string tar = "tar -czf " + package.string() + " -C " + (site.path() / "src").string() + " Pellora";
        ASSERT_EQ(std::system(tar.c_str()), 0);
        std::stringstream bytes;
        bytes << std::ifstream(package, std::ios::binary).rdbuf();
        const test_support::KeyPair other;
        // The signature covers the archive's exact bytes, which is why it is read and written in
        // binary mode. In the second row it is well formed but made with the wrong key.
        std::ofstream(release / "Pellora-1.2.3-x86_64.tar.gz.sig", std::ios::binary)
            << (row.goodSignature ? key : other).sign(bytes.str());
        test::writeTestAnswers(("{\"update\": {\"release_key\": \"" + key.publicBase64() + "\"}}").c_str());
        test_support::FileServer server(site.path().string());
        ASSERT_TRUE(server.ready());

        GalleryWindow gallery(QStringLiteral("123456789"));
        const std::string page = server.url() + "/o/r/releases/tag/1.2.3";
        ASSERT_NO_FATAL_FAILURE(openUpdate(gallery, page.c_str()));
        if (row.goodSignature) {
            // The update box's OK counts down from 5 s and presses itself.
            ASSERT_TRUE(waitUntil([] { return updateSteps().contains(QStringLiteral("update-me")); }, 20000));
            // The whole list is compared, so a repeated, missing or reordered step fails too, not
            // just an absent last one.
            EXPECT_EQ(updateSteps(), (QStringList{"download-new-version", "remove-downloader", "extract-update-dmg",
                                                  "update-me"}));
        } else {
            CustomAlertDialog* error = nullptr;
            ASSERT_TRUE(waitUntil([&] {
                error = gallery.window()->findChild<CustomAlertDialog*>(QStringLiteral("updateError"));
                return error && error->isVisible();
            }, 15000));
            EXPECT_EQ(visibleButtons(error), (QStringList{"Download", "Close"})) << "no Retry after a refused package";
            EXPECT_TRUE(error->findChild<QLabel*>(QStringLiteral("reason"))->text().contains(QStringLiteral("signature")));
            // Looked at only after the error is on screen, when the refusal has already happened;
            // an earlier look could pass simply because no step had run yet.
            EXPECT_FALSE(updateSteps().contains(QStringLiteral("update-me")));
        }
    }
}

} // namespace
} // namespace app
