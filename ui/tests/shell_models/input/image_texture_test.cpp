// Frames lent by the core become the picture and go back exactly once;
// textures are made, withdrawn and closed through scripted plugin channels
// and a fake clock.

#include "models/session/shared_state.h"
#include "models/session/texture_model.h"
#include "models/session/cursor_model.h"
#include "models/session/image_model.h"
#include "tests/shell_models/input/input_fixture.h"

#include "engine/method_channel.h"
#include "models/base/channel_call.h"

#include <utility>

namespace app::input_test {
namespace {

using session_test::FakeTimers;

// Drives a session's image model and texture model and compares two records: the core's call log,
// read through sent() and registered(), and the plugin calls noted in `plugin`. The picture tests
// hand RGBA buffers to onRgba() and count the session_next_rgba calls that give the buffer back.
// The texture tests answer the plugin channels in the process itself, and an answer can be held
// back by naming its method in `held` before a display is chosen. Choosing a display starts the
// creation, so the fake clock and the GPU switch are set before it. Creation and closing run
// through queued answers, hence the waits between a step and its checks.
std::vector<uint8_t> frame(int width, int height)
{
    // Four bytes for a pixel, so frame(8, 4) is 128 bytes. The casts come before the products,
    // which are therefore computed in std::size_t and not in int.
    std::vector<uint8_t> bytes(std::size_t(width) * std::size_t(height) * 4, 0x40);
    return bytes;
}

// The rows share one session and build on each other: the first installs the picture that the
// three refused frames must leave in place, and the last shows that a refusal does not block a
// later good frame.
TEST_F(InputTest, AFrameIsCopiedThenReleasedOnceAndABadOneReleasedWithThePictureKept)
{
    // The peer's single display is 8 by 4, which makes 128 bytes the length that fits.
    auto ffi = ready(QStringLiteral("Linux"), 8, 4);
    ImageModel& images = ffi->imageModel();
    int shown = 0;
    // Counts notifications, since a refused frame leaves the old picture in place and image()
    // alone could not tell it from an accepted one.
    QObject::connect(&images, &ChangeNotifier::changed, [&] { ++shown; });
    struct Row {
        const char* name;
        int display;
        std::vector<uint8_t> bytes;
        bool installed;
    };
    const Row rows[] = {{"fits", 0, frame(8, 4), true},
                        {"one byte short", 0, std::vector<uint8_t>(8 * 4 * 4 - 1), false},
                        {"of another size", 0, frame(16, 4), false},
                        {"of an unknown display", 5, frame(8, 4), false},
                        {"fits again", 0, frame(8, 4), true}};
    int releases = 0;
    for (const Row& row : rows) {
        const int before = shown;
        // The future must finish for refused frames too, because the release is looked up straight
        // after it.
        ASSERT_TRUE(session_test::finished(images.onRgba(row.display, row.bytes))) << row.name;
        const auto released = sent("session_next_rgba");
        // sent() returns the calls since ready(), not since the last row, so the expected count
        // grows by one with each row: 1 after the first, 5 after the last.
        EXPECT_EQ(int(released.size()), ++releases) << row.name << ": released once";
        // The newest release is this row's. It names the display the frame came with, even 5,
        // which the session does not have.
        EXPECT_EQ(session_test::argsOf(released.back()).value(QStringLiteral("display")).toInt(), row.display);
        // Compared with "greater than" because an accepted frame may notify more than once; a
        // refused one must not notify at all.
        EXPECT_EQ(shown > before, row.installed) << row.name;
        // Stops the test here if there is no picture, as the next line dereferences it.
        ASSERT_TRUE(images.image()) << row.name << ": the picture stays";
        EXPECT_EQ(images.image()->size(), QSize(8, 4));
    }
    EXPECT_EQ(ffi->cursorModel().displayOrigin(), QPointF(0, 0)) << "the first picture set the origin";
    ffi->imageModel().disposeImage();
    EXPECT_FALSE(images.image());
}

TEST_F(InputTest, TheFirstPictureWaitsForTheViewStyleBeforeItShowsAndIsReleasedAfter)
{
    auto ffi = ready(QStringLiteral("Linux"), 8, 4);
    ImageModel& images = ffi->imageModel();
    const auto bytes = frame(8, 4);
    // The future is kept, not waited for, so that the next line can look at the model while its
    // first frame is still on the way.
    const QFuture<void> done = images.onRgba(0, bytes);
    EXPECT_FALSE(images.image()) << "not before the view style was read";
    ASSERT_TRUE(session_test::finished(done));
    EXPECT_TRUE(images.image());
    // Counted after the future has finished: waiting for the view style must neither lose the
    // release nor double it.
    EXPECT_EQ(sent("session_next_rgba").size(), 1u);
}

// Adds scripted plugins to the input session. Handlers for both channels are installed on the
// engine's messenger, note what they are asked and give answers computed from the arguments, so a
// test can work out which id or pointer belongs to which texture.
class TextureTest : public InputTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first and torn down last, so the handlers come and go within
        // its lifetime.
        InputTest::SetUp();
        serve(engine::MethodChannel(engine_.platformMessenger(), QStringLiteral("pixelpost")), QStringLiteral("pixelpost"));
        serve(engine::MethodChannel(engine_.platformMessenger(), QStringLiteral("surfacepost")),
              QStringLiteral("surfacepost"));
    }
    void TearDown() override
    {
        // The installed handlers capture `this`, so they are replaced by empty ones while the
        // fixture is still whole.
        engine_.platformMessenger().setMessageHandler(QStringLiteral("pixelpost"), {});
        engine_.platformMessenger().setMessageHandler(QStringLiteral("surfacepost"), {});
        InputTest::TearDown();
    }
    // Each plugin call is answered at once, except those of the method
    // `held` (answered by answerHeld()), and noted with its key or id.
    void serve(engine::MethodChannel channel, const QString& name)
    {
        channel.setMethodCallHandler([this, name](const engine::MethodCall& call, const engine::MethodResult& result) {
            const QVariantMap a = call.arguments.toMap();
            // Calls that carry a "key" are noted with it, others with their "id". A call with
            // neither, such as the ping of settled(), is noted as its method and a trailing space.
            const QString which = a.contains(QStringLiteral("key")) ? a.value(QStringLiteral("key")).toString()
                                                                      : a.value(QStringLiteral("id")).toString();
            plugin << call.method + QLatin1Char(' ') + which;
            // Methods without a case below, closeTexture and unregisterTexture among them, are
            // answered with true.
            QVariant answer = true;
            if (call.method == QLatin1String("createTexture")) {
                // Id and pointer are both derived from the key: key 3 gives texture id 103 here
                // and pointer 5003 below. A mix-up of two textures, or of id and pointer,
                // therefore shows in the numbers.
                answer = 100 + a.value(QStringLiteral("key")).toInt();
            } else if (call.method == QLatin1String("getTexturePtr")) {
                answer = qint64(5000 + a.value(QStringLiteral("key")).toInt());
            } else if (call.method == QLatin1String("registerTexture")) {
                answer = 11;
            } else if (call.method == QLatin1String("output")) {
                answer = qint64(9900);
            }
            // The call has already been noted and its answer computed. Holding it back delays just
            // the reply, so the caller stays in the state of waiting for the plugin.
            if (call.method == held) {
                heldAnswers.push_back([result, answer] { result.success(answer); });
            } else {
                result.success(answer);
            }
        });
        Q_UNUSED(name);
    }
    void answerHeld()
    {
        // The list is emptied before the answers run, so a call held anew by one of them lands in
        // the fresh list and not in the one being walked.
        const auto answers = std::exchange(heldAnswers, {});
        for (const auto& answer : answers) {
            answer();
        }
    }
    // Waits until the plugin calls made so far, and the calls the model made
    // on their answers, have been answered and handled: calls and answers
    // are queued in order, so a call sent after them is answered after them.
    bool settled()
    {
        // With a held registerTexture just answered, the first ping comes back after that answer;
        // the model may have asked for "output" on it, and the second ping is queued behind that
        // call.
        for (int round = 0; round < 2; ++round) {
            if (!session_test::finished(callChannel(&engine_, QStringLiteral("pixelpost"), QStringLiteral("ping")))) {
                return false;
            }
        }
        return true;
    }
    // The texture pointers the core was given, in order, by display.
    QStringList registered(const char* fn = "session_register_pixelbuffer_texture")
    {
        QStringList out;
        // sent() starts at the last ready() or forget(), so earlier registrations are not listed.
        for (const auto& call : sent(fn)) {
            const QJsonObject a = session_test::argsOf(call);
            // Pointer 5003 for display 0 reads "0:5003". A withdrawal is a registration of pointer
            // 0 and reads "0:0".
            out << QStringLiteral("%1:%2").arg(a.value(QStringLiteral("display")).toInt()).arg(
                       a.value(QStringLiteral("ptr")).toVariant().toLongLong());
        }
        return out;
    }
    // One entry for each plugin call, as "method key" or "method id", in order of arrival.
    // forget() moves the mark in the core's log but leaves this list alone, so tests that loop
    // over rows clear it themselves.
    QStringList plugin;
    // The method whose answers are held back; empty holds none. It is read when a call arrives, so
    // it has to be set before the step that makes the call.
    QString held;
    // Replies not yet given, each with its result object and the answer computed on arrival.
    std::vector<std::function<void()>> heldAnswers;
};

TEST_F(TextureTest, ADisplaysTextureIsRegisteredThenWithdrawnAndClosed100msLater)
{
    auto ffi = ready();
    TextureModel& textures = ffi->textureModel();
    // With the fake clock the pause before closing sits in pending() until the test fires it, so
    // "before" and "after" can be checked without real waiting.
    textures.setTimers(timers_);
    textures.setGpuTextureRenderEnabled(false);
    textures.updateCurrentDisplay(0);
    ASSERT_TRUE(waitUntil([&] { return registered().size() == 1; }));
    // The model picks the key, so it is read back from the first plugin call: "createTexture 3"
    // gives "3".
    const QString key = plugin.front().section(QLatin1Char(' '), 1);
    EXPECT_EQ(lines(registered()), QStringLiteral("0:%1").arg(5000 + key.toInt()).toStdString());
    ASSERT_TRUE(textures.control(0));
    EXPECT_EQ(textures.control(0)->textureId, 100 + key.toInt());

    // The pointer is withdrawn during this call, and the closing waits for the timer. The future
    // stays open until the texture is closed.
    const QFuture<void> disposed = textures.onRemotePageDispose(true);
    textures.onRemotePageDispose(true); // a second destroy while the first waits
    // One registration and one withdrawal: the second destroy added neither another "0:0" nor, as
    // checked below, a second timer.
    EXPECT_EQ(lines(registered()), lines({QStringLiteral("0:%1").arg(5000 + key.toInt()), QStringLiteral("0:0")}));
    EXPECT_FALSE(plugin.contains(QStringLiteral("closeTexture ") + key)) << "not before the pause";
    ASSERT_EQ(timers_->pending().size(), 1u);
    EXPECT_EQ(timers_->pending().front()->ms, 100);
    FakeTimers::fire(timers_->pending().front());
    ASSERT_TRUE(session_test::finished(disposed));
    EXPECT_EQ(plugin.count(QStringLiteral("closeTexture ") + key), 1);
}

TEST_F(TextureTest, AHandedOverPageClosesItsTexturesWithoutTellingTheCore)
{
    auto ffi = ready();
    TextureModel& textures = ffi->textureModel();
    textures.setTimers(timers_);
    // With GPU rendering on, the display gets a texture of both kinds, so the wait below looks for
    // a registration of each.
    textures.setGpuTextureRenderEnabled(true);
    textures.updateCurrentDisplay(0);
    ASSERT_TRUE(waitUntil([&] { return registered().size() == 1 && registered("session_register_gpu_texture").size() == 1; }));
    // 9900 is the scripted answer to "output", which is what the core receives for a GPU texture.
    EXPECT_EQ(lines(registered("session_register_gpu_texture")), "0:9900");
    // No timer is fired here, so the future can finish only if closing does not pause.
    ASSERT_TRUE(session_test::finished(textures.onRemotePageDispose(false)));
    EXPECT_EQ(registered().size(), 1u) << "no pointer 0";
    EXPECT_EQ(registered("session_register_gpu_texture").size(), 1u);
    EXPECT_TRUE(timers_->pending().empty()) << "no pause";
    EXPECT_EQ(plugin.filter(QStringLiteral("closeTexture")).size(), 1);
    // 11 is the id that registerTexture answered, so the GPU texture is closed by its own id.
    EXPECT_EQ(plugin.filter(QStringLiteral("unregisterTexture 11")).size(), 1);
}

TEST_F(TextureTest, ChoosingOneDisplayKeepsItsTexturesAndDestroysTheOthers)
{
    // Three displays of 4 by 4 side by side span 12 by 4; the window adds 2 and 30, as ready()
    // does, which gives 14 by 34. The current display "-1" means all of them.
    auto ffi = readyWith(QStringLiteral("Linux"),
                         QStringLiteral(R"([{"x":0,"y":0,"width":4,"height":4},{"x":4,"y":0,"width":4,"height":4},)"
                                        R"({"x":8,"y":0,"width":4,"height":4}])"),
                         QStringLiteral("-1"), QSizeF(14, 34));
    ASSERT_EQ(ffi->ffiModel().pi().displays.size(), 3);
    TextureModel& textures = ffi->textureModel();
    textures.setTimers(timers_);
    textures.setGpuTextureRenderEnabled(false);
    textures.updateCurrentDisplay(-1);
    ASSERT_TRUE(waitUntil([&] { return registered().size() == 3; }));
    // Drops the three registrations from view, so registered() below lists the withdrawals alone.
    forget();
    textures.updateCurrentDisplay(1);
    EXPECT_TRUE(textures.hasPixelbufferTexture(1));
    EXPECT_FALSE(textures.hasPixelbufferTexture(0));
    EXPECT_FALSE(textures.hasPixelbufferTexture(2));
    EXPECT_FALSE(textures.control(0));
    // Display 1 is missing from the list: its texture is neither withdrawn nor registered again.
    EXPECT_EQ(lines(registered()), lines({QStringLiteral("0:0"), QStringLiteral("2:0")}));
    for (const auto& pending : timers_->pending()) {
        FakeTimers::fire(pending);
    }
    // Two closings for the two removed displays, awaited because they go through the plugin
    // channel.
    ASSERT_TRUE(waitUntil([&] { return plugin.filter(QStringLiteral("closeTexture")).size() == 2; }));
}

// A texture asked to go before the plugin made it stays gone: its display
// gets no texture id back, and the core is handed no texture after the
// withdrawal.
TEST_F(TextureTest, ATextureAskedToGoBeforeThePluginMadeItIsNeitherShownNorHandedToTheCore)
{
    struct Row {
        const char* name;
        bool gpu;
        const char* held;        // the plugin's answer that comes late
        bool pageDisposed;       // else the display is removed
        const char* next;        // the plugin call a creation makes next
        const char* coreCall;
        const char* closedBy;    // the plugin call that closes the late texture at once, if any
    };
    // A pixel buffer's key is known before the plugin answers, so its
    // destroy closes it after the usual pause (another test); a GPU texture's
    // id comes only with the answer, so the creation closes it itself.
    const Row rows[] = {
        {"pixel buffer, display removed", false, "createTexture", false, "getTexturePtr",
         "session_register_pixelbuffer_texture", nullptr},
        {"pixel buffer, page disposed", false, "createTexture", true, "getTexturePtr",
         "session_register_pixelbuffer_texture", nullptr},
        {"gpu, display removed", true, "registerTexture", false, "output", "session_register_gpu_texture",
         "unregisterTexture 11"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share the fixture, so entries of the row before would spoil the counts.
        plugin.clear();
        held = QLatin1String(row.held);
        auto ffi = ready();
        TextureModel& textures = ffi->textureModel();
        textures.setTimers(timers_);
        textures.setGpuTextureRenderEnabled(row.gpu);
        textures.updateCurrentDisplay(0);
        ASSERT_TRUE(waitUntil([&] { return !heldAnswers.empty(); }));
        // Lets creations that are not held run to their end. In the GPU row the pixel buffer
        // texture is still made as usual, and forget() then hides its registration.
        ASSERT_TRUE(settled());
        forget();
        if (row.pageDisposed) {
            textures.onRemotePageDispose(true);
        } else {
            textures.removeAll();
        }
        // The answer arrives after the texture was asked to go, which is the moment under test.
        answerHeld();
        ASSERT_TRUE(settled());
        // The control may be gone with its display or remain without an id; both count as -1 in
        // the check below.
        const TextureControl* control = textures.control(0);
        EXPECT_EQ(control ? (row.gpu ? control->gpuTextureId : control->rgbaTextureId) : -1, -1);
        EXPECT_TRUE(plugin.filter(QLatin1String(row.next)).isEmpty());
        // Accepts no call at all as well as withdrawals; what must not appear is a pointer other
        // than 0.
        for (const QString& handed : registered(row.coreCall)) {
            EXPECT_EQ(handed, QStringLiteral("0:0")) << "only withdrawals";
        }
        if (row.closedBy) {
            EXPECT_EQ(plugin.count(QLatin1String(row.closedBy)), 1) << lines(plugin);
        }
        held.clear();
    }
}

// The page's dispose closes its textures one after the other: a display
// removed meanwhile still has its texture closed, and the next display's
// texture follows.
TEST_F(TextureTest, ADisplayRemovedWhileThePageIsDisposedHasItsTextureClosedAndTheNextFollows)
{
    auto ffi = readyWith(QStringLiteral("Linux"),
                         QStringLiteral(R"([{"x":0,"y":0,"width":4,"height":4},{"x":4,"y":0,"width":4,"height":4}])"),
                         QStringLiteral("-1"), QSizeF(10, 34));
    ASSERT_EQ(ffi->ffiModel().pi().displays.size(), 2);
    TextureModel& textures = ffi->textureModel();
    textures.setTimers(timers_);
    textures.setGpuTextureRenderEnabled(false);
    textures.updateCurrentDisplay(-1);
    ASSERT_TRUE(waitUntil([&] { return registered().size() == 2; }));
    const QStringList created = plugin.filter(QStringLiteral("createTexture"));
    ASSERT_EQ(created.size(), 2);
    // Creation follows the order of the displays, so the first key is that of display 0.
    const QString first = created[0].section(QLatin1Char(' '), 1);
    const QString second = created[1].section(QLatin1Char(' '), 1);
    forget();

    const QFuture<void> disposed = textures.onRemotePageDispose(true);
    // Display 1 is not withdrawn yet, as the dispose takes it up after display 0 is closed.
    EXPECT_EQ(lines(registered()), "0:0");
    textures.updateCurrentDisplay(1); // display 0 goes while its texture pauses
    // Still one timer: removing display 0 did not start a second pause for a texture that is
    // already closing.
    ASSERT_EQ(timers_->pending().size(), 1u);
    // Firing lets the dispose close display 0's texture and go on to withdraw display 1's, which
    // starts a pause of its own.
    FakeTimers::fire(timers_->pending().front());
    ASSERT_TRUE(waitUntil([&] { return registered().size() == 2; }));
    EXPECT_EQ(plugin.count(QStringLiteral("closeTexture ") + first), 1);
    EXPECT_EQ(lines(registered()), lines({QStringLiteral("0:0"), QStringLiteral("1:0")}));
    ASSERT_EQ(timers_->pending().size(), 1u);
    FakeTimers::fire(timers_->pending().front());
    ASSERT_TRUE(session_test::finished(disposed));
    EXPECT_EQ(plugin.count(QStringLiteral("closeTexture ") + second), 1);
}

// The textures' waits end with their session: what the plugin or the clock
// answers later makes no more calls.
TEST_F(TextureTest, ASessionThatEndsWhileItsTexturesWaitMakesNoMoreCalls)
{
    struct Row {
        const char* name;
        const char* held; // none: the texture is made, then its destroy pauses
        const char* next; // the plugin call that would follow
    };
    const Row rows[] = {
        {"the plugin makes the texture", "createTexture", "getTexturePtr"},
        {"the plugin finds the texture's pointer", "getTexturePtr", nullptr},
        {"a frame in flight may land", nullptr, "closeTexture"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        plugin.clear();
        held = row.held ? QLatin1String(row.held) : QString();
        auto ffi = ready();
        TextureModel& textures = ffi->textureModel();
        textures.setTimers(timers_);
        textures.setGpuTextureRenderEnabled(false);
        textures.updateCurrentDisplay(0);
        // Two ways to reach a waiting texture: its creation hangs on a held answer, or it is
        // complete and its destroy is pausing.
        if (row.held) {
            ASSERT_TRUE(waitUntil([&] { return !heldAnswers.empty(); }));
        } else {
            ASSERT_TRUE(waitUntil([&] { return registered().size() == 1; }));
            textures.removeAll();
            ASSERT_EQ(timers_->pending().size(), 1u);
        }
        forget();
        // Ends the session while the wait is open. The mark was moved just before, so whatever
        // registered() shows afterwards was sent during or after the end.
        ffi.reset();
        EXPECT_TRUE(timers_->pending().empty()) << "no pause outlives the session";
        // Answers a call whose model is gone. In the row without a held method the list is empty
        // and this does nothing.
        answerHeld();
        ASSERT_TRUE(settled());
        if (row.next) {
            EXPECT_TRUE(plugin.filter(QLatin1String(row.next)).isEmpty());
        }
        // Covers the pointer row, which has no `next`: after getTexturePtr the following step is a
        // call to the core, not to the plugin.
        EXPECT_TRUE(registered().isEmpty());
        held.clear();
    }
}

TEST_F(TextureTest, ANoticeFromAPeerWithoutSeveralSessionsAlsoSetsTheCurrentDisplay)
{
    auto ffi = ready();
    CurrentDisplayState::init(engine_, ffi->id());
    // The current display is 2, while the first notice below names display 0.
    CurrentDisplayState::find(engine_, ffi->id())->setValue(2);
    TextureModel& textures = ffi->textureModel();
    textures.setRgbaTextureId(0, 5);
    textures.setGpuTextureId(2, 9);
    // Switches display 0 to its GPU texture and, because of the peer, the current display 2 as
    // well.
    textures.setTextureType(0, true);
    ASSERT_TRUE(textures.control(0) && textures.control(2));
    EXPECT_TRUE(textures.control(0)->isGpuTexture);
    // Display 0 has the pixel buffer id 5, but the id shown follows the chosen kind, and its GPU
    // id was not set.
    EXPECT_EQ(textures.control(0)->textureId, -1) << "no GPU texture for display 0 yet";
    EXPECT_EQ(textures.control(2)->textureId, 9);
    textures.setTextureType(2, false);
    // The same the other way round: GPU id 9 is no longer shown, and display 2 has no pixel buffer
    // id.
    EXPECT_EQ(textures.control(2)->textureId, -1);
}

} // namespace
} // namespace app::input_test
