/*
 * Tests the bundled plugins from the page's side: a test registers a plugin on an engine, calls
 * its channel through the engine's messenger and checks both the reply and the effect on real Qt
 * objects. PluginTest supplies the engine, a window and the view inside it, and its call helper
 * waits for each reply. Where a plugin reports on its own, the test installs a handler on the same
 * channel and collects what arrives. Replies and events need the event loop, so checks on them go
 * through waitUntil or call.
 */
#include "engine/channel_names.h"
#include "engine/engine.h"
#include "engine/engine_view.h"
#include "engine/plugin_registrar.h"
#include "engine/plugins/cursorcraft.h"
#include "engine/plugins/drop_target.h"
#include "engine/plugins/pixelpost.h"
#include "engine/plugins/screens.h"
#include "engine/plugins/system_plugins.h"
#include "engine/plugins/window_manager.h"

#include "test_support/temp_home.h"

#include "test_support/method_call.h"
#include "test_support/qt_wait.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QMainWindow>
#include <QDropEvent>
#include <QMimeData>
#include <QPaintEvent>
#include <QShowEvent>
#include <QUrl>
#include <QVBoxLayout>

#include <optional>
#include <thread>
#include <vector>

namespace engine {
namespace {

using test_support::waitUntil;

// One engine in a window, as the host shell sets up the first one.
class PluginTest : public ::testing::Test {
protected:
    // The window takes ownership of the view. Members are destroyed in reverse order, so the
    // window and its view go before the engine the view refers to.
    PluginTest() { window.setCentralWidget(view); }

    // Sends one call and waits for its answer. A timeout fails the test and returns an error
    // reply, so a test that expects an error cannot pass by timing out.
    MethodReply call(const QString& channel, const QString& method, const QVariant& args = {})
    {
        const auto got = test_support::callAndWait(e.messenger(), channel, method, args);
        EXPECT_TRUE(got.has_value()) << method.toStdString();
        return got.value_or(MethodReply::error(QStringLiteral("timeout")));
    }

    PluginRegistrar* registrar(const char* key) { return e.registrarForPlugin(QLatin1String(key)); }

    Engine e{{}, {}};
    QMainWindow window;
    EngineView* view = new EngineView(e);
};

QVariantMap keyArg(qint64 key)
{
    return {{QStringLiteral("key"), key}};
}

TEST_F(PluginTest, PixelpostTexturesCarryFramesFromAnyThread)
{
    PixelpostPlugin::registerWith(registrar(PixelpostPlugin::kPluginKey));
    // Textures are named by a key the page chooses; the plugin answers with the id under which the
    // engine's registry knows the texture.
    const QString ch = channels::pixelpost();
    const qint64 id = call(ch, QStringLiteral("createTexture"), keyArg(7)).value.toLongLong();
    EXPECT_GT(id, 0);
    EXPECT_EQ(call(ch, QStringLiteral("createTexture"), keyArg(7)).value.toLongLong(), id) << "same key, same texture";
    auto texture = e.registry().find<RgbaTexture>(id);
    ASSERT_NE(texture, nullptr) << "the view finds the texture by its id";

    // The pointer travels through the channel as an integer and is cast back for the C function,
    // as native code would use it.
    const qint64 ptr = call(ch, QStringLiteral("getTexturePtr"), keyArg(7)).value.toLongLong();
    ASSERT_NE(ptr, 0);
    int frames = 0;
    // Counts announcements rather than frames written; the wait below lets one raised on the other
    // thread arrive through the event loop.
    QObject::connect(texture.get(), &RgbaTexture::frameReady, texture.get(), [&] { ++frames; });

    // A 2x2 frame with a padded stride, handed in from a core thread.
    const std::vector<std::uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8, 0xAA, 0xAA,
                                              9, 10, 11, 12, 13, 14, 15, 16, 0xAA, 0xAA};
    int taken = 0;
    std::thread core([&] {
        taken = pixelpost_on_rgba(reinterpret_cast<void*>(ptr), pixels.data(), pixels.size(), 2, 2, 10);
    });
    // The join makes it right to read taken here without a lock.
    core.join();
    EXPECT_EQ(taken, 1);
    EXPECT_TRUE(waitUntil([&] { return frames == 1; }));
    const QImage image = texture->image();
    ASSERT_EQ(image.size(), QSize(2, 2));
    EXPECT_EQ(image.pixelColor(1, 1), QColor(13, 14, 15, 16));

    // Rows without padding, the usual case, come through the same way.
    const std::vector<std::uint8_t> packed = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    EXPECT_EQ(pixelpost_on_rgba(reinterpret_cast<void*>(ptr), packed.data(), packed.size(), 3, 2, 12), 1);
    // With a stride of 12, pixel (2, 1) starts at byte 12 + 8 = 20, where 21 to 24 are stored.
    EXPECT_EQ(texture->image().pixelColor(2, 1), QColor(21, 22, 23, 24));

    // A 2x2 frame with stride 10 needs 20 bytes and at least 8 per row, so 19 bytes and a stride
    // of 7 each miss by one. The tall frame would need about a million bytes. Each must return 0
    // without reading past the buffer.
    const struct {
        const char* name;
        std::size_t length;
        int width, height, stride;
    } bad[] = {
        {"short buffer", 19, 2, 2, 10},
        {"stride below a row", 20, 2, 2, 7},
        {"zero width", 20, 0, 2, 10},
        {"huge height", 20, 2, 100000, 10},
    };
    for (const auto& row : bad) {
        EXPECT_EQ(pixelpost_on_rgba(reinterpret_cast<void*>(ptr), pixels.data(), row.length, row.width, row.height,
                                    row.stride),
                  0)
            << row.name;
    }
    EXPECT_EQ(pixelpost_on_rgba(nullptr, pixels.data(), pixels.size(), 2, 2, 10), 0);

    EXPECT_TRUE(call(ch, QStringLiteral("closeTexture"), keyArg(7)).value.toBool());
    EXPECT_EQ(pixelpost_on_rgba(reinterpret_cast<void*>(ptr), packed.data(), packed.size(), 3, 2, 12), 0)
        << "a frame after the close is dropped, not written into freed memory";
    // The key is unknown by now, so closing again answers false, while asking for its pointer is
    // an error.
    EXPECT_FALSE(call(ch, QStringLiteral("closeTexture"), keyArg(7)).value.toBool());
    EXPECT_EQ(e.registry().find<RgbaTexture>(id), nullptr);
    EXPECT_EQ(call(ch, QStringLiteral("getTexturePtr"), keyArg(7)).kind, MethodReply::Kind::Error);
}

// Encodes a plain red image in memory. The buffer writes straight into bytes, so the result is
// complete once save returns.
QByteArray png(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

TEST_F(PluginTest, CursorcraftMakesCursorsOnlyFromSoundImages)
{
    auto* plugin = CursorcraftPlugin::registerWith(registrar(CursorcraftPlugin::kPluginKey));
    const QString ch = channels::cursorcraft();
    // The hot spot is fixed at (16, 16); the name, the image and the claimed size vary, so each
    // bad row below can break one thing at a time.
    const auto record = [](const QString& name, const QByteArray& buffer, int w, int h) {
        return QVariantMap{{QStringLiteral("name"), name},     {QStringLiteral("buffer"), buffer},
                           {QStringLiteral("hotX"), 16.0},     {QStringLiteral("hotY"), 16.0},
                           {QStringLiteral("width"), w},       {QStringLiteral("height"), h}};
    };
    const MethodReply made = call(ch, QStringLiteral("createCustomCursor"), record(QStringLiteral("p_1_32"), png(32, 32), 32, 32));
    EXPECT_EQ(made.value.toString(), QStringLiteral("p_1_32"));
    EXPECT_TRUE(plugin->hasCursor(QStringLiteral("p_1_32")));

    call(ch, QStringLiteral("setCustomCursor"), QVariantMap{{QStringLiteral("name"), QStringLiteral("p_1_32")}});
    // The cursor lands on the engine's view, and its hot spot shows that hotX and hotY were
    // carried over.
    EXPECT_EQ(view->cursor().pixmap().size(), QSize(32, 32));
    EXPECT_EQ(view->cursor().hotSpot(), QPoint(16, 16));

    const struct {
        const char* name;
        QVariantMap args;
    } bad[] = {
        {"not a PNG", record(QStringLiteral("a"), QByteArray("GIF89a junk"), 32, 32)},
        {"no name", record(QString(), png(8, 8), 8, 8)},
        {"too large", record(QStringLiteral("b"), png(8, 8), 5000, 5000)},
        {"zero size", record(QStringLiteral("c"), png(8, 8), 0, 8)},
    };
    for (const auto& row : bad) {
        EXPECT_EQ(call(ch, QStringLiteral("createCustomCursor"), row.args).kind, MethodReply::Kind::Error) << row.name;
    }

    call(ch, QStringLiteral("deleteCustomCursor"), QVariantMap{{QStringLiteral("name"), QStringLiteral("p_1_32")}});
    EXPECT_FALSE(plugin->hasCursor(QStringLiteral("p_1_32")));
}

TEST_F(PluginTest, WindowManagerDrivesTheWindowAndReportsPreventedClose)
{
    auto* plugin = WindowManagerPlugin::registerWith(registrar(WindowManagerPlugin::kPluginKey));
    const QString ch = channels::windowManager();
    QStringList events;
    // The test acts as the page: the plugin reports window events by calling onEvent on the
    // channel that also takes the commands.
    MethodChannel(e.messenger(), ch).setMethodCallHandler([&](const MethodCall& c, const MethodResult& r) {
        if (c.method == QLatin1String("onEvent")) {
            events.append(c.arguments.toMap().value(QStringLiteral("eventName")).toString());
        }
        r.success();
    });
    // The plugin holds the window back until show is called, which gives the page time to set size
    // and title first.
    EXPECT_TRUE(plugin->keepsHidden());
    call(ch, QStringLiteral("waitUntilReadyToShow"),
         QVariantMap{{QStringLiteral("size"), QVariantMap{{QStringLiteral("width"), 640.0}, {QStringLiteral("height"), 480.0}}},
                     {QStringLiteral("title"), QStringLiteral("Pellora")}});
    call(ch, QStringLiteral("show"));
    EXPECT_FALSE(plugin->keepsHidden());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.size(), QSize(640, 480));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Pellora"));
    EXPECT_TRUE(call(ch, QStringLiteral("isVisible")).value.toBool());

    call(ch, QStringLiteral("setBounds"), QVariantMap{{QStringLiteral("x"), 5.0}, {QStringLiteral("y"), 6.0},
                                                      {QStringLiteral("width"), 700.0}, {QStringLiteral("height"), 500.0}});
    const QVariantMap bounds = call(ch, QStringLiteral("getBounds")).value.toMap();
    EXPECT_EQ(bounds.value(QStringLiteral("x")).toDouble(), 5.0);
    EXPECT_EQ(bounds.value(QStringLiteral("width")).toDouble(), 700.0);

    call(ch, QStringLiteral("setResizable"), QVariantMap{{QStringLiteral("isResizable"), false}});
    // A fixed size is expressed as equal minimum and maximum sizes, and making the window
    // resizable must part them again.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    call(ch, QStringLiteral("setResizable"), QVariantMap{{QStringLiteral("isResizable"), true}});
    EXPECT_NE(window.minimumSize(), window.maximumSize());

    call(ch, QStringLiteral("setPreventClose"), QVariantMap{{QStringLiteral("isPreventClose"), true}});
    EXPECT_TRUE(call(ch, QStringLiteral("isPreventClose")).value.toBool());
    // close() returns false when the event is ignored, so the window stays up and the page only
    // learns of the attempt through the close event.
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(waitUntil([&] { return events.contains(QStringLiteral("close")); }));

    call(ch, QStringLiteral("hide"));
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(call(ch, QStringLiteral("noSuchMethod")).kind, MethodReply::Kind::NotImplemented);
}

// Wants more height once it shows, as a label that wraps to the width it gets
// does, and remembers where it was first painted.
class GrowsWhenShown : public QWidget {
public:
    static constexpr int kGrownHeight = 200;
    QSize sizeHint() const override { return {50, grown_ ? kGrownHeight : 20}; }
    std::optional<QRect> firstPainted;

protected:
    // Changes the size hint from 20 to 200 only once the widget is shown. updateGeometry tells the
    // layout that the hint it holds is out of date.
    void showEvent(QShowEvent*) override
    {
        grown_ = true;
        updateGeometry();
    }
    void paintEvent(QPaintEvent*) override
    {
        // Keeps the first geometry only, so later paints at the settled size cannot hide a wrong
        // first frame.
        if (!firstPainted) {
            firstPainted = geometry();
        }
    }

private:
    bool grown_ = false;
};

TEST_F(PluginTest, WindowManagerShowsAWindowLaidOutFromItsFirstFrameAndAnswersOnceItIsPainted)
{
    WindowManagerPlugin::registerWith(registrar(WindowManagerPlugin::kPluginKey));
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* grows = new GrowsWhenShown;
    layout->addWidget(grows);
    // The stretch takes the spare height, so the widget gets just what its hint asks for and its
    // height shows which hint the layout used.
    layout->addStretch();
    view->setPage(page);
    // Tall enough for the grown 200 pixels, so the window need not grow.
    window.resize(300, 400);

    std::optional<QRect> paintedWhenAnswered;
    bool answered = false;
    MethodChannel(e.messenger(), channels::windowManager())
        .invokeMethod(QStringLiteral("show"), {}, [&](const MethodReply&) {
            answered = true;
            // Copied inside the callback to keep the state at the moment of the answer. If the
            // answer came before painting, the copy would be empty.
            paintedWhenAnswered = grows->firstPainted;
        });
    ASSERT_TRUE(waitUntil([&] { return answered && grows->height() == GrowsWhenShown::kGrownHeight; }));
    ASSERT_TRUE(paintedWhenAnswered.has_value()) << "the answer to show comes after the first frame";
    // A first frame painted from the old layout would have recorded the height from before the
    // widget grew.
    EXPECT_EQ(paintedWhenAnswered->height(), GrowsWhenShown::kGrownHeight)
        << "the first frame shows the layout the window keeps, not one it leaves a moment later";
}

TEST_F(PluginTest, WindowManagerWithoutAWindowReportsAnError)
{
    // This engine has no view and so no window. The call is made by hand because the fixture's
    // helper talks to the fixture's own engine.
    Engine bare({}, {});
    WindowManagerPlugin::registerWith(bare.registrarForPlugin(QLatin1String(WindowManagerPlugin::kPluginKey)));
    std::optional<MethodReply> got;
    MethodChannel(bare.messenger(), channels::windowManager())
        .invokeMethod(QStringLiteral("show"), {}, [&](const MethodReply& r) { got = r; });
    ASSERT_TRUE(waitUntil([&] { return got.has_value(); }));
    EXPECT_EQ(got->kind, MethodReply::Kind::Error);
}

TEST_F(PluginTest, ScreensAndWindowGeometry)
{
    ScreenListPlugin::registerWith(registrar(ScreenListPlugin::kPluginKey));
    WindowSizePlugin::registerWith(registrar(WindowSizePlugin::kPluginKey));
    const QVariantList screens = call(channels::screenList(), QStringLiteral("getScreenList")).value.toList();
    ASSERT_FALSE(screens.isEmpty());
    const QVariantMap first = screens.first().toMap();
    // Screen sizes depend on the machine, so only their presence and sign are checked.
    EXPECT_GT(first.value(QStringLiteral("frame")).toMap().value(QStringLiteral("width")).toDouble(), 0);
    EXPECT_TRUE(first.contains(QStringLiteral("visibleFrame")));
    EXPECT_GT(first.value(QStringLiteral("scaleFactor")).toDouble(), 0);

    // The window is never shown here; the geometry set on the hidden window must still be
    // reported.
    window.setGeometry(30, 40, 320, 200);
    const QVariantMap info = call(channels::windowSize(), QStringLiteral("getWindowInfo")).value.toMap();
    EXPECT_EQ(info.value(QStringLiteral("frame")).toMap().value(QStringLiteral("width")).toDouble(), 320.0);
    EXPECT_TRUE(info.value(QStringLiteral("screen")).toMap().contains(QStringLiteral("frame")));
}

TEST_F(PluginTest, UrlLauncherOpensOnlyAbsoluteUrls)
{
    QList<QUrl> opened;
    // The opener is passed in, so the test records the addresses and no browser starts.
    UrlLauncherPlugin::registerWith(registrar(UrlLauncherPlugin::kPluginKey), [&](const QUrl& url) {
        opened.append(url);
        return true;
    });
    const QString ch = channels::urlLauncher();
    const auto url = [](const char* u) { return QVariantMap{{QStringLiteral("url"), QString::fromUtf8(u)}}; };
    EXPECT_TRUE(call(ch, QStringLiteral("canLaunch"), url("https://example.com/help")).value.toBool());
    EXPECT_FALSE(call(ch, QStringLiteral("canLaunch"), url("relative/path")).value.toBool());
    EXPECT_TRUE(call(ch, QStringLiteral("launch"), url("https://example.com/help")).value.toBool());
    EXPECT_EQ(call(ch, QStringLiteral("launch"), url("")).kind, MethodReply::Kind::Error);
    EXPECT_EQ(call(ch, QStringLiteral("launch"), url("http://exa mple.com")).kind, MethodReply::Kind::Error);
    // One entry in all: canLaunch opens nothing, and the empty and malformed addresses were
    // refused before they reached the opener.
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com/help"))});
}

TEST_F(PluginTest, DeviceInformationAndDirectories)
{
    test_support::TempDir dir;
    const QString missing = QString::fromStdString((dir.path() / "none").string());
    const QString idFile = QString::fromStdString((dir.path() / "machine-id").string());
    QFile f(idFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The trailing newline must not become part of the id.
    f.write("0123abcd\n");
    f.close();
    // The paths are tried in turn: the missing one is passed over and the second supplies the id.
    // With no readable file the result is empty.
    EXPECT_EQ(DeviceInfoPlugin::machineId({missing, idFile}), QStringLiteral("0123abcd"));
    EXPECT_EQ(DeviceInfoPlugin::machineId({missing}), QString());

    DeviceInfoPlugin::registerWith(registrar(DeviceInfoPlugin::kPluginKey));
    StandardDirsPlugin::registerWith(registrar(StandardDirsPlugin::kPluginKey));
    const QVariantMap info = call(channels::deviceInfo(), QStringLiteral("getDeviceInfo")).value.toMap();
    EXPECT_FALSE(info.value(QStringLiteral("computerName")).toString().isEmpty());
    EXPECT_TRUE(info.contains(QStringLiteral("systemGUID")));

    // Set up after the plugin is registered, so the check passes only if the folder is worked out
    // when asked for, not at registration.
    test_support::TempHome home;
    const QString docs = call(channels::standardDirs(), QStringLiteral("getApplicationDocumentsDirectory")).value.toString();
    EXPECT_TRUE(docs.startsWith(QString::fromStdString(home.path().string()))) << docs.toStdString();
}

TEST_F(PluginTest, KeepAwakeAndIdlePlugins)
{
    auto* awake = KeepAwakePlugin::registerWith(registrar(KeepAwakePlugin::kPluginKey));
    // Registered on the channel of a store it does not implement: the page still gets an answer,
    // and it is notImplemented.
    IdlePlugin::registerWith(registrar(IdlePlugin::kSqliteKey), channels::sqliteStore());
    call(channels::keepAwake(), QStringLiteral("toggle"), QVariantMap{{QStringLiteral("enable"), true}});
    EXPECT_TRUE(awake->enabled());
    EXPECT_TRUE(call(channels::keepAwake(), QStringLiteral("isEnabled")).value.toBool());
    call(channels::keepAwake(), QStringLiteral("toggle"), QVariantMap{{QStringLiteral("enable"), false}});
    EXPECT_FALSE(awake->enabled());
    EXPECT_EQ(call(channels::sqliteStore(), QStringLiteral("openDatabase")).kind, MethodReply::Kind::NotImplemented);
}

TEST_F(PluginTest, DropTargetReportsDraggedLocalFiles)
{
    DropTargetPlugin::registerWith(registrar(DropTargetPlugin::kPluginKey));
    EXPECT_TRUE(view->acceptDrops());
    QList<MethodCall> calls;
    MethodChannel(e.messenger(), channels::dropTarget()).setMethodCallHandler([&](const MethodCall& c, const MethodResult& r) {
        calls.append(c);
        r.success();
    });
    // The drag events hold only a pointer to this data, so it has to outlive them.
    QMimeData files;
    // Two local files with a web address between them, so the filter must skip an entry and carry
    // on, and a path with a space must come out decoded.
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt")), QUrl(QStringLiteral("https://example.com/b")),
                   QUrl::fromLocalFile(QStringLiteral("/tmp/dir with space"))});
    QDragEnterEvent enter(QPoint(3, 4), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    // Sent straight to the view, which is where the plugin must be listening; no real drag is
    // needed.
    QCoreApplication::sendEvent(view, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 6), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &drop);
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 2; }));
    EXPECT_EQ(calls[0].method, QStringLiteral("entered"));
    EXPECT_EQ(calls[0].arguments.toMap().value(QStringLiteral("x")).toDouble(), 3.0);
    EXPECT_EQ(calls[1].method, QStringLiteral("performOperation"));
    EXPECT_EQ(calls[1].arguments.toMap().value(QStringLiteral("files")).toStringList(),
              (QStringList{QStringLiteral("/tmp/a.txt"), QStringLiteral("/tmp/dir with space")}))
        << "only local files are offered";

    QMimeData text;
    text.setText(QStringLiteral("plain"));
    QDragEnterEvent textEnter(QPoint(1, 1), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    // Cleared beforehand, so the flag could only be set by code that handles the event.
    textEnter.ignore();
    QCoreApplication::sendEvent(view, &textEnter);
    EXPECT_FALSE(textEnter.isAccepted()) << "a drag without files is not taken";
}

TEST_F(PluginTest, FileSelectorAnswersTheChoiceOrNullWithoutBlocking)
{
    FileSelectorPlugin::registerWith(registrar(FileSelectorPlugin::kPluginKey));
    test_support::TempDir dir;
    const QString folder = QString::fromStdString(dir.path().string());
    // The dialog opens from the event loop some time after the call, so this polls the visible
    // top-level windows until one is a file dialog. It gives null if none appears in time.
    const auto openDialog = [] {
        QFileDialog* found = nullptr;
        waitUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) {
                    found = d;
                }
            }
            return found != nullptr;
        });
        return found;
    };

    std::optional<MethodReply> cancelled;
    MethodChannel(e.messenger(), channels::fileSelector())
        .invokeMethod(QStringLiteral("getDirectoryPath"), QVariantMap{{QStringLiteral("initialDirectory"), folder}},
                      [&](const MethodReply& r) { cancelled = r; });
    // The dialog is found while its call is still unanswered, which shows that the plugin does not
    // block while the user chooses.
    QFileDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    dialog->reject();
    ASSERT_TRUE(waitUntil([&] { return cancelled.has_value(); }));
    // Cancelling is a normal outcome: the page gets success with a null value, not an error.
    EXPECT_EQ(cancelled->kind, MethodReply::Kind::Success);
    EXPECT_FALSE(cancelled->value.isValid());

    std::optional<MethodReply> saved;
    MethodChannel(e.messenger(), channels::fileSelector())
        .invokeMethod(QStringLiteral("getSavePath"),
                      QVariantMap{{QStringLiteral("initialDirectory"), folder},
                                  {QStringLiteral("suggestedName"), QStringLiteral("shot.png")}},
                      [&](const MethodReply& r) { saved = r; });
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // accept is protected in QFileDialog but public in QDialog. The call is virtual, so the file
    // dialog's own version still runs.
    static_cast<QDialog*>(dialog)->accept();
    ASSERT_TRUE(waitUntil([&] { return saved.has_value(); }));
    // The untouched dialog must already hold the suggested name in the initial folder.
    EXPECT_EQ(saved->value.toString(), folder + QStringLiteral("/shot.png"));

    // A chooser offers only the extensions asked for.
    std::optional<MethodReply> filtered;
    MethodChannel(e.messenger(), channels::fileSelector())
        .invokeMethod(QStringLiteral("getSavePath"),
                      QVariantMap{{QStringLiteral("suggestedName"), QStringLiteral("shot.png")},
                                  {QStringLiteral("acceptedExtensions"), QStringList{QStringLiteral("png")}}},
                      [&](const MethodReply& r) { filtered = r; });
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("*.png")});
    dialog->reject();
    // The callback writes to a local variable, so the test waits for the reply before that
    // variable goes away.
    ASSERT_TRUE(waitUntil([&] { return filtered.has_value(); }));
}

} // namespace
} // namespace engine
