// Logo, icons, platform pictures, the "powered by" link, the preset-password
// warning and the drive picture, against the built-in assets and the
// stand-in core.

#include "widgets/base/branding.h"

#include "engine/engine.h"
#include "models/platform/platform_ffi.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QUrl>

#include <fstream>

namespace app {
namespace {

using test_support::waitUntil;

// Gives a null image for a widget that is not a label, so callers check for null or for a size
// before they compare. Two null images would count as equal.
QImage pictureOf(QWidget* w)
{
    auto* label = qobject_cast<QLabel*>(w);
    return label ? label->pixmap().toImage() : QImage();
}

// Takes the links the application hands to the system browser, so no
// browser starts during tests.
class LinkCatcher : public QObject {
    Q_OBJECT
public:
    // The handler is found by the slot name "open", so the class needs its meta-object and
    // renaming the slot means changing the string too.
    LinkCatcher()
    {
        // The schemes that must be refused are caught as well. If one slipped through, it would
        // land in the list and upset the count, and nothing would be launched.
        for (const char* scheme : {"http", "https", "file", "ftp", "javascript"}) {
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
        }
    }
    // Handlers are registered for the whole process, so the same list must be taken back here or
    // later tests would inherit them.
    ~LinkCatcher() override
    {
        for (const char* scheme : {"http", "https", "file", "ftp", "javascript"}) {
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        }
    }
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened << url; }
};

// Only the tests that need a running engine use this fixture. Its name has to differ from the
// plain "Branding" suite, because GoogleTest refuses to mix TEST and TEST_F in one suite.
class BrandingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine_.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("h"), QStringLiteral("g"));
        auto f = engine_.registry().get<PlatformFFI>().init(QStringLiteral("main"));
        ASSERT_TRUE(waitUntil([&] { return f.isFinished(); }));
    }

    test_support::TempHome home_;
    engine::Engine engine_{{}, {}};
};

TEST(Branding, LogoAndIconComeFromTheBuiltInAssets)
{
    std::unique_ptr<QWidget> logo(loadLogo());
    const QImage logoPicture = pictureOf(logo.get());
    ASSERT_FALSE(logoPicture.isNull());
    EXPECT_LE(logoPicture.width(), 300);
    EXPECT_LE(logoPicture.height(), 60);
    // The logo is scaled into a box of 300 by 60 with its proportions kept, so one side must touch
    // the box and neither may pass it. Which side it is depends on the asset's shape.
    EXPECT_TRUE(logoPicture.width() == 300 || logoPicture.height() == 60) << "fills the box along one side";

    for (int size : {16, 48, 200}) {
        std::unique_ptr<QWidget> icon(loadIcon(size));
        EXPECT_EQ(pictureOf(icon.get()).size(), QSize(size, size));
    }
}

TEST(Branding, PicturesThatFailToLoadFallBackOrShowNothing)
{
    test_support::TempDir dir;
    const QString broken = QString::fromStdString((dir.path() / "broken.png").string());
    // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
    // before the pictures below try to load them.
    std::ofstream(broken.toStdString()) << "not a picture";

    // The paths are tried in order. The broken file exists, so it is the failed decoding that must
    // move on to the next path, not a missing file.
    std::unique_ptr<QWidget> fallback(assetIcon({broken, QStringLiteral(":/assets/icon.svg")}, 24));
    std::unique_ptr<QWidget> svg(assetIcon({QStringLiteral(":/assets/icon.svg")}, 24));
    ASSERT_FALSE(pictureOf(fallback.get()).isNull()) << "the SVG stands in for a PNG that fails";
    EXPECT_EQ(pictureOf(fallback.get()), pictureOf(svg.get()));

    // Both ways to fail, an undecodable file and a path that does not exist, must end in a plain
    // widget of no size, so that the layout shows no gap.
    for (const QString& path : {broken, QStringLiteral(":/assets/missing.png")}) {
        std::unique_ptr<QWidget> image(assetImage(path, QSize(300, 60)));
        EXPECT_EQ(qobject_cast<QLabel*>(image.get()), nullptr) << path.toStdString();
        EXPECT_EQ(image->size(), QSize(0, 0));
    }

    // A square picture in a wide box keeps its proportions.
    std::unique_ptr<QWidget> square(assetImage(QStringLiteral(":/assets/icon.png"), QSize(300, 60)));
    // The smaller limit decides for a square: min(300, 60) = 60 on both sides.
    EXPECT_EQ(pictureOf(square.get()).size(), QSize(60, 60));
}

TEST(Branding, PlatformPicturesByPeerPlatform)
{
    struct Row {
        const char* platform;
        const char* asset;
    };
    // The match is exact, including case: "mac os" does not count as "Mac OS" and gets the Windows
    // picture, as does "iOS", which has no row of its own.
    const Row rows[] = {{"Mac OS", "mac"},   {"Linux", "linux"}, {"Android", "android"},
                        {"Windows", "win"},  {"iOS", "win"},     {"mac os", "win"}};
    for (const Row& row : rows) {
        std::unique_ptr<QWidget> image(getPlatformImage(QString::fromUtf8(row.platform), 40));
        // The expected picture is rendered from the asset at the same size of 40, so the two can
        // be compared pixel by pixel.
        std::unique_ptr<QWidget> expected(
            assetIcon({QStringLiteral(":/assets/") + QString::fromUtf8(row.asset) + QStringLiteral(".svg")}, 40));
        const QImage picture = pictureOf(image.get());
        ASSERT_EQ(picture.size(), QSize(40, 40)) << row.platform;
        EXPECT_EQ(picture, pictureOf(expected.get())) << row.platform;
    }
    std::unique_ptr<QWidget> mac(getPlatformImage(QStringLiteral("Mac OS")));
    std::unique_ptr<QWidget> win(getPlatformImage(QStringLiteral("Windows")));
    // Without this check the comparisons above would also pass if the assets all held the same
    // picture.
    EXPECT_NE(pictureOf(mac.get()), pictureOf(win.get())) << "each platform has its own picture";
    EXPECT_EQ(pictureOf(mac.get()).size(), QSize(50, 50)) << "default size";

    std::unique_ptr<QWidget> none(getPlatformImage(QString(), 30));
    EXPECT_EQ(qobject_cast<QLabel*>(none.get()), nullptr);
    EXPECT_EQ(none->minimumSize(), QSize(30, 30)) << "an empty square keeps the layout";
}

TEST(Branding, OnlyWebLinksReachTheBrowser)
{
    LinkCatcher catcher;
    EXPECT_TRUE(openInBrowser(QStringLiteral("https://pellora.org")));
    EXPECT_TRUE(openInBrowser(QStringLiteral("http://example.test/a")));
    // The last two have no scheme at all: an empty string, and "https" alone, which parses as a
    // relative path.
    for (const char* link : {"file:///etc/passwd", "ftp://example.test", "javascript:alert(1)", "", "https"}) {
        EXPECT_FALSE(openInBrowser(QString::fromUtf8(link))) << link;
    }
    // A count of two proves that no refused link was opened on the way, and it must hold before
    // the list is indexed.
    ASSERT_EQ(catcher.opened.size(), 2);
    EXPECT_EQ(catcher.opened[0], QUrl(QStringLiteral("https://pellora.org")));
}

TEST_F(BrandingTest, PoweredByOpensOurSiteOnClick)
{
    // The catcher has to stand before the click, or the link would go to the real browser.
    LinkCatcher catcher;
    std::unique_ptr<QWidget> powered(loadPowered(engine_));
    auto* label = qobject_cast<PoweredByLabel*>(powered.get());
    ASSERT_NE(label, nullptr) << "the stand-in's build does not hide it";
    EXPECT_EQ(label->text(), QStringLiteral("Powered by Pellora"));
    EXPECT_EQ(label->font().pixelSize(), 9);
    EXPECT_TRUE(label->font().underline());
    EXPECT_EQ(label->cursor().shape(), Qt::PointingHandCursor);

    const QPointF inside(2, 2);
    QMouseEvent press(QEvent::MouseButtonPress, inside, inside, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, inside, inside, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    // The label gets a size by hand so that the point (2, 2) lies inside it for both press and
    // release. Both events are sent directly, so the link has arrived by the time the list is
    // read.
    label->resize(50, 12);
    QCoreApplication::sendEvent(label, &press);
    QCoreApplication::sendEvent(label, &release);
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened[0], QUrl(QString::fromLatin1(kPoweredByUrl)));
}

TEST_F(BrandingTest, PresetPasswordWarningFollowsTheCoreAndTheBuild)
{
    std::unique_ptr<PresetPasswordWarning> warning(buildPresetPasswordWarning(engine_));
    // The answer cannot have been handled yet, since the event loop has not run. The first state
    // is therefore loading, with a progress bar.
    EXPECT_EQ(warning->state(), PresetPasswordWarning::State::loading);
    EXPECT_NE(warning->findChild<QProgressBar*>(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return warning->state() != PresetPasswordWarning::State::loading; }));
    EXPECT_EQ(warning->state(), PresetPasswordWarning::State::none) << "the stand-in has no preset password";
    EXPECT_TRUE(warning->isHidden());

    struct Row {
        bool preset;
        const char* removeWarning;
        PresetPasswordWarning::State expected;
    };
    // Only a preset password together with an explicit "N" gives the warning. An empty answer
    // hides it just as "Y" does.
    const Row rows[] = {
        {true, "N", PresetPasswordWarning::State::warning},
        {true, "", PresetPasswordWarning::State::none},
        {true, "Y", PresetPasswordWarning::State::none},
        {false, "N", PresetPasswordWarning::State::none},
    };
    for (const Row& row : rows) {
        // The answer is handed in directly, so each combination can be tried without a core that
        // would give it. The widget must take answers repeatedly and in any state.
        warning->showAnswer(row.preset, QString::fromUtf8(row.removeWarning));
        EXPECT_EQ(warning->state(), row.expected) << row.preset << " " << row.removeWarning;
    }

    // The last row left the widget without a warning, so it is brought back before its texts are
    // read.
    warning->showAnswer(true, QStringLiteral("N"));
    QStringList texts;
    for (QLabel* l : warning->findChildren<QLabel*>()) {
        // isHidden reports a label's own hiding. isVisible would also be false whenever the parent
        // is not on screen.
        if (!l->isHidden()) {
            texts << l->text();
        }
    }
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Security Alert"), QStringLiteral("This build comes with a preset password. Anyone who knows it can take full control of this computer. If you did not expect this, uninstall it at once.")}));
    // The bar must be gone from the object tree and not just hidden, as findChild would still
    // return a hidden one.
    EXPECT_EQ(warning->findChild<QProgressBar*>(), nullptr);

    warning->showError(QStringLiteral("no answer"));
    const auto labels = warning->findChildren<QLabel*>();
    ASSERT_FALSE(labels.isEmpty());
    // findChildren lists direct children in the order they were added, so the error text has to be
    // the newest label.
    EXPECT_EQ(labels.last()->text(), QStringLiteral("Error: no answer"));
    EXPECT_FALSE(warning->isHidden());
}

TEST(Branding, HardDriveIconIsDecodedOnceFromAPalettePng)
{
    const QImage& first = iconHardDrive();
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.size(), QSize(200, 200));
    EXPECT_EQ(first.format(), QImage::Format_Indexed8);
    // The same address means the picture is decoded once and then shared; a returned copy would
    // fail here.
    EXPECT_EQ(&iconHardDrive(), &first);
    // pixelColor looks the index up in the colour table, so this shows that the transparency
    // survives in the palette.
    EXPECT_EQ(first.pixelColor(0, 0).alpha(), 0) << "transparent around the drive";
    EXPECT_EQ(first.pixelColor(100, 100).alpha(), 255);
}

} // namespace
} // namespace app

#include "helpers_branding_test.moc"
