// The inline error views: the banner over a model's error text and the
// network-error view of the account pages, with real widgets offscreen.

#include "widgets/base/error_widgets.h"

#include "engine/engine.h"
#include "models/base/observable.h"
#include "models/account/user_model.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/theme.h"
#include "models/shell/theme_values.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace app {
namespace {

using test_support::waitUntil;

// Writes a 0xAARRGGBB value as the text the tests search for inside a style sheet. The search is a
// plain contains(), so spacing and the alpha written as 0 to 255 must match exactly: 0xFFF44336
// gives "rgba(244, 67, 54, 255)".
QString rgba(quint32 argb)
{
    // fromRgba keeps the top byte as alpha, where the QColor constructor taking the same number
    // would make every colour opaque.
    const QColor c = QColor::fromRgba(argb);
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// Members are destroyed in reverse order: host_ goes first with the widgets parented to it, then
// the engine they were built from, then the home folder. Keep host_ declared last.
class ErrorWidgetsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine_.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("h"), QStringLiteral("g"));
        auto f = engine_.registry().get<PlatformFFI>().init(QStringLiteral("main"));
        // Spins the event loop until start-up is done. A fatal failure in SetUp keeps the test
        // body from running on a half-started engine.
        ASSERT_TRUE(waitUntil([&] { return f.isFinished(); }));
        host_.resize(500, 300);
        host_.setLayout(new QVBoxLayout);
        host_.show();
    }
    // Looks a widget up by object name and type together, through the whole tree below root. The
    // result is null when either does not match, so the object names are part of what these tests
    // pin.
    template <class T>
    T* find(QWidget* root, const char* name)
    {
        return root->findChild<T*>(QString::fromLatin1(name));
    }

    test_support::TempHome home_;
    engine::Engine engine_{{}, {}};
    QWidget host_;
};

TEST_F(ErrorWidgetsTest, BannerShowsOnlyAnErrorThatIsNotLoadingAndFollowsBoth)
{
    ObservableText error;
    ObservableBool loading;
    int closed = 0;
    QWidget* banner = buildErrorBanner(&host_, &engine_, [&] { ++closed; }, error, loading);
    host_.layout()->addWidget(banner);
    struct Step {
        const char* error;
        bool loading;
        bool shown;
    };
    // The second to fourth steps keep the error and change only loading, so the banner has to
    // react to each of the two models alone. The last step also leaves "Other" behind for the text
    // checks below.
    const Step steps[] = {{"", false, false}, {"Failed to pull", false, true}, {"Failed to pull", true, false},
                          {"Failed to pull", false, true}, {"", false, false}, {"Other", false, true}};
    for (const Step& step : steps) {
        error.setValue(QString::fromUtf8(step.error));
        loading.setValue(step.loading);
        // isVisibleTo looks at hiding between the banner and its host only, so the answer does not
        // hang on the host window really being on screen.
        EXPECT_EQ(banner->isVisibleTo(&host_), step.shown) << step.error << " loading " << step.loading;
    }
    auto* text = find<QLabel>(banner, "errorBannerText");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), QStringLiteral("Other"));
    EXPECT_EQ(text->toolTip(), QStringLiteral("Other"));
    EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    auto* icon = find<QLabel>(banner, "errorBannerIcon");
    ASSERT_NE(icon, nullptr);
    const QImage image = icon->pixmap().toImage();
    // The sample point is taken from the picture's own size: middle column, ten sixteenths down.
    // Multiplying before dividing keeps the integer arithmetic exact enough; a picture 24 high is
    // read at row 15.
    EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() * 10 / 16), QColor::fromRgba(0xFFF95151))
        << "the icon is drawn in the error red";

    find<QToolButton>(banner, "errorBannerClose")->click();
    EXPECT_EQ(closed, 1);
}

TEST_F(ErrorWidgetsTest, BannerTakesTheBackgroundOfTheThemeInForce)
{
    ObservableText error(QStringLiteral("x"));
    ObservableBool loading;
    // The mode is set before the banner is built, so the first check covers the starting colour.
    // The second switch happens on the living banner and is checked with no event loop turn
    // between, so restyling has to be immediate.
    engine_.registry().get<Theme>().setThemeModeQuietly(ThemeMode::light);
    QWidget* banner = buildErrorBanner(&host_, &engine_, {}, error, loading);
    EXPECT_TRUE(banner->styleSheet().contains(rgba(ColorThemeExtension::light().errorBannerBackground)));
    engine_.registry().get<Theme>().setThemeModeQuietly(ThemeMode::dark);
    EXPECT_TRUE(banner->styleSheet().contains(rgba(ColorThemeExtension::dark().errorBannerBackground)));
    find<QToolButton>(banner, "errorBannerClose")->click(); // no close callback: nothing happens
}

TEST_F(ErrorWidgetsTest, BannerOutlivingItsModelsStaysQuiet)
{
    auto error = std::make_unique<ObservableText>(QStringLiteral("x"));
    auto loading = std::make_unique<ObservableBool>();
    // No engine and no close callback are passed, so the banner must manage without either.
    QWidget* banner = buildErrorBanner(&host_, nullptr, {}, *error, *loading);
    EXPECT_TRUE(banner->isVisibleTo(&host_));
    // The models go one at a time. With loading gone a new error must still reach the label, and
    // deleting the banner last must not touch either dead model.
    loading.reset();
    error->setValue(QStringLiteral("y"));
    EXPECT_EQ(find<QLabel>(banner, "errorBannerText")->text(), QStringLiteral("y"));
    error.reset();
    delete banner;
}

TEST_F(ErrorWidgetsTest, NetworkErrorViewRetriesTheCheckAndShowsItsError)
{
    UserModel& user = engine_.registry().get<UserModel>();
    // The error is set before the view exists, so the view has to read the current value when
    // built and not just wait for a change.
    user.networkError().setValue(QStringLiteral("Connection reset"));
    QWidget* view = netWorkErrorWidget(&host_, engine_);
    host_.layout()->addWidget(view);
    EXPECT_EQ(find<QLabel>(view, "networkErrorTip")->text(), QStringLiteral("Please check your network connection, then click Retry."));
    auto* retry = find<QPushButton>(view, "retryButton");
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->text(), QStringLiteral("Retry"));
    auto* errorText = find<QLabel>(view, "networkErrorText");
    EXPECT_EQ(errorText->text(), QStringLiteral("Connection reset"));
    EXPECT_TRUE(errorText->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(errorText->styleSheet().contains(QStringLiteral("font-size: 11px")));
    EXPECT_TRUE(errorText->styleSheet().contains(rgba(0xFFF44336))) << "in red";

    // Retry runs the check again, which starts by clearing the old error
    // (signed out here, so nothing more is asked of the account server).
    retry->click();
    // The clearing is awaited on the event loop because the click may return before the check has
    // begun.
    ASSERT_TRUE(waitUntil([&] { return errorText->text().isEmpty(); }));
    EXPECT_TRUE(user.networkError().value().isEmpty());
    user.networkError().setValue(QStringLiteral("Timed out"));
    EXPECT_EQ(errorText->text(), QStringLiteral("Timed out"));
}

} // namespace
} // namespace app
