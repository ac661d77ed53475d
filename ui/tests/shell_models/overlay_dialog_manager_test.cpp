// The overlay dialog manager with a recording overlay: tags, results, the
// back/escape interceptors and the missing-overlay failure.

#include "models/shell/overlay_dialog_manager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <stdexcept>

namespace app {
namespace {

// Plays the part of the screen: it builds a dialog the moment it is inserted and stores the
// handlers it is given, so a test can press back or tap the mask by calling them. The tests
// declare it before the manager that holds its address, so it is destroyed after the manager.
class RecordingOverlay : public OverlayHost {
public:
    QObject* insert(const Entry& entry) override
    {
        auto* obj = new QObject;
        entries.push_back(obj);
        // Kept after remove(), so an index still means the order of insertion once an earlier
        // dialog has closed.
        builders.push_back(entry);
        // Building inside insert() fills the close function that the helper show() captures, so a
        // test may call it as soon as show() returns.
        entry.builder([] {}, {});
        return obj;
    }
    void remove(QObject* entry) override
    {
        // Forgetting the pointer before the delete keeps the destructor from deleting the same
        // object again.
        std::erase(entries, entry);
        delete entry;
        ++removed;
    }
    void pushBackInterceptor(const QString& name, std::function<bool()> handler) override
    {
        interceptors.emplace_back(name, std::move(handler));
    }
    void removeBackInterceptor(const QString& name) override
    {
        std::erase_if(interceptors, [&](const auto& p) { return p.first == name; });
    }
    // Only the newest interceptor is asked. True means that back was swallowed; with none
    // registered the answer is false.
    bool back() { return !interceptors.empty() && interceptors.back().second(); }
    ~RecordingOverlay() override
    {
        // Frees the entries that are still open when a test ends.
        for (QObject* o : entries) {
            delete o;
        }
    }

    std::vector<QObject*> entries;
    std::vector<Entry> builders;
    std::vector<std::pair<QString, std::function<bool()>>> interceptors;
    int removed = 0;
};

// Shows a dialog and keeps its close function.
struct Shown {
    QFuture<QVariant> result;
    std::function<void(QVariant)> close;
};

Shown show(OverlayDialogManager& m, const QString& tag = {}, bool back = false, bool mask = false)
{
    // The close function arrives only when the builder runs, so a shared holder carries it from
    // there to Shown::close and lives on after this function returns. While the holder is empty,
    // calling close throws std::bad_function_call.
    auto closeFn = std::make_shared<std::function<void(QVariant)>>();
    Shown s;
    s.result = m.show(
        [closeFn](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
            *closeFn = close;
            return nullptr;
        },
        tag, back, mask);
    s.close = [closeFn](QVariant v) { (*closeFn)(std::move(v)); };
    return s;
}

TEST(OverlayDialogManager, WithoutAnOverlayShowFailsAndRegistersNothing)
{
    OverlayDialogManager m;
    auto f = m.show([](auto, auto) -> QObject* { return nullptr; });
    ASSERT_TRUE(f.isFinished());
    try {
        // Rethrows the exception stored in the future, which is how the error reaches the catch
        // below.
        f.waitForFinished();
        FAIL() << "expected a failure";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), kNoOverlayError);
    }
    // A failed show() uses up no automatic tag.
    EXPECT_EQ(m.tagCounter(), 0);
    EXPECT_TRUE(m.tags().isEmpty());
}

TEST(OverlayDialogManager, AutomaticTagsCountAndCloseCompletesOnce)
{
    RecordingOverlay overlay;
    OverlayDialogManager m;
    m.setOverlayHost(&overlay);
    Shown a = show(m);
    Shown b = show(m);
    EXPECT_EQ(m.tags(), (QStringList{QStringLiteral("0"), QStringLiteral("1")}));
    a.close(42);
    ASSERT_TRUE(a.result.isFinished());
    EXPECT_EQ(a.result.result().toInt(), 42);
    EXPECT_FALSE(m.existing(QStringLiteral("0")));
    a.close(7);
    EXPECT_EQ(a.result.result().toInt(), 42) << "a second close leaves the result";
    EXPECT_EQ(overlay.entries.size(), 1u);
    m.dismissByTag(QStringLiteral("1"));
    EXPECT_TRUE(b.result.isFinished());
    // Dismissing by tag completes the future with an invalid QVariant, which a caller can tell
    // from a value passed to close.
    EXPECT_FALSE(b.result.result().isValid());
    EXPECT_TRUE(overlay.entries.empty());
    EXPECT_TRUE(overlay.interceptors.empty());
}

TEST(OverlayDialogManager, AResultStillOpenWhenTheManagerGoesEndsCanceled)
{
    RecordingOverlay overlay;
    auto m = std::make_unique<OverlayDialogManager>();
    m->setOverlayHost(&overlay);
    Shown open = show(*m);
    m.reset();
    ASSERT_TRUE(open.result.isFinished());
    EXPECT_TRUE(open.result.isCanceled());
    open.close(5); // the dialog's own close button, pressed after the manager went
    EXPECT_TRUE(open.result.isCanceled());
    // The future is finished but holds no value, so a caller has to ask isCanceled() before it
    // reads result().
    EXPECT_EQ(open.result.resultCount(), 0);
}

TEST(OverlayDialogManager, DismissAllClosesInOrderAndEmptiesTheMap)
{
    RecordingOverlay overlay;
    OverlayDialogManager m;
    m.setOverlayHost(&overlay);
    Shown a = show(m, QStringLiteral("a"));
    Shown b = show(m, QStringLiteral("b"));
    m.dismissAll();
    EXPECT_TRUE(a.result.isFinished());
    EXPECT_TRUE(b.result.isFinished());
    EXPECT_FALSE(m.existing(QStringLiteral("a")));
    EXPECT_TRUE(overlay.entries.empty());
    // Neither this call nor the next finds a dialog to close, and both must simply return.
    m.dismissAll();
    m.dismissByTag(QStringLiteral("unknown"));
}

TEST(OverlayDialogManager, ASecondDialogUnderATagReplacesTheMapEntryOnly)
{
    RecordingOverlay overlay;
    OverlayDialogManager m;
    m.setOverlayHost(&overlay);
    Shown first = show(m, QStringLiteral("t"));
    Shown second = show(m, QStringLiteral("t"));
    EXPECT_EQ(m.tags(), QStringList{QStringLiteral("t")});
    m.dismissAll();
    EXPECT_FALSE(first.result.isFinished()) << "the first dialog is no longer reachable through the map";
    EXPECT_TRUE(second.result.isFinished());
    EXPECT_EQ(overlay.entries.size(), 1u);
    // The close function belongs to its own dialog and not to the tag, so it still completes the
    // result and removes the entry after the map has lost sight of it.
    first.close(QVariant());
    EXPECT_TRUE(first.result.isFinished());
    EXPECT_TRUE(overlay.entries.empty());
}

TEST(OverlayDialogManager, BackIsSwallowedAndClosesOnlyWithBackDismiss)
{
    RecordingOverlay overlay;
    OverlayDialogManager m;
    m.setOverlayHost(&overlay);
    Shown keep = show(m, QStringLiteral("keep"), false);
    EXPECT_TRUE(overlay.back());
    EXPECT_FALSE(keep.result.isFinished());
    Shown go = show(m, QStringLiteral("go"), true);
    // "go" was shown last, so its interceptor is asked first and "keep" below it stays open.
    EXPECT_TRUE(overlay.back());
    EXPECT_TRUE(go.result.isFinished());
    EXPECT_FALSE(m.existing(QStringLiteral("go")));
    EXPECT_TRUE(m.existing(QStringLiteral("keep")));
}

TEST(OverlayDialogManager, MaskTapClosesOnlyWhenAsked)
{
    RecordingOverlay overlay;
    OverlayDialogManager m;
    m.setOverlayHost(&overlay);
    Shown stays = show(m, QStringLiteral("s"), false, false);
    Shown goes = show(m, QStringLiteral("g"), false, true);
    EXPECT_FALSE(overlay.builders[0].clickMaskDismiss);
    ASSERT_TRUE(overlay.builders[1].clickMaskDismiss);
    // Taps the mask of the second dialog; the builders stand in the order of the two show() calls.
    overlay.builders[1].onMaskDismiss();
    EXPECT_TRUE(goes.result.isFinished());
    EXPECT_FALSE(stays.result.isFinished());
}

} // namespace
} // namespace app
