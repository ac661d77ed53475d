// The plugin list, the control descriptors per location and the option
// values, as the core's plugin events feed them.

#include "models/plugin/msg_from_ui.h"
#include "models/plugin/plugin_manager.h"
#include "models/plugin/plugin_ui_models.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace app {
namespace {

// How often an object's `changed` fired.
template <class T>
struct Count {
    // The lambda captures this and the connection has no context object, so a Count must stay
    // where it was built and must outlive the last signal of the object. It counts from its
    // construction on, so set-up done earlier is left out.
    explicit Count(T* object) { QObject::connect(object, &T::changed, [this] { ++n; }); }
    int size() const { return n; }
    int n = 0;
};

// Makes one item of the core's list. The version under meta is the one on offer, while
// installed_version is the one on this machine, with an empty text for a plugin that is not
// installed.
QJsonObject entry(const QString& id, const QString& installed, const QString& version = QStringLiteral("1.0"))
{
    return QJsonObject{
        {QStringLiteral("source"), QJsonObject{{QStringLiteral("name"), QStringLiteral("test")}}},
        {QStringLiteral("meta"), QJsonObject{{QStringLiteral("id"), id},
                                             {QStringLiteral("name"), id.toUpper()},
                                             {QStringLiteral("version"), version},
                                             {QStringLiteral("author"), QStringLiteral("someone")}}},
        {QStringLiteral("installed_version"), installed},
    };
}

// The list travels as JSON text inside the event map, not as a nested list, so it has to be
// serialized here.
QVariantMap listEvent(const QJsonArray& list)
{
    return {{QStringLiteral("plugin_list"), QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact))}};
}

// Gives the ids in the manager's own order, so one comparison checks both the content and the
// sorting.
QStringList ids(const PluginManager& m)
{
    QStringList out;
    for (const auto& p : m.plugins()) {
        out << p->meta().id;
    }
    return out;
}

TEST(PluginManager, AListKeepsWhatWasReadBeforeABadEntryAndPutsInstalledFirst)
{
    QJsonObject noAuthor = entry(QStringLiteral("x"), QString());
    // toObject() returns a copy, so the changed meta has to be written back into the entry. The
    // same holds for m2 below.
    QJsonObject meta = noAuthor[QStringLiteral("meta")].toObject();
    meta.remove(QStringLiteral("author"));
    noAuthor[QStringLiteral("meta")] = meta;
    QJsonObject noSource = entry(QStringLiteral("s"), QString());
    noSource.remove(QStringLiteral("source"));
    QJsonObject badReadOnly = entry(QStringLiteral("r"), QString());
    QJsonObject m2 = badReadOnly[QStringLiteral("meta")].toObject();
    // A number where the reader wants a text. Though the key is not needed to list a plugin, the
    // wrong type ends the reading just as a missing author does.
    m2[QStringLiteral("home")] = 3;
    badReadOnly[QStringLiteral("meta")] = m2;

    // There are two ways to fail. An entry without source is skipped and the reading goes on, so
    // a, noSource, b gives a, b. A missing author, a wrong type or an item that is no object ends
    // the reading, and what was read before is kept and still sorted: a, b (installed), noAuthor,
    // c gives b, a, and c is lost.
    const struct {
        const char* name;
        QJsonArray list;
        QStringList ids;
    } rows[] = {
        {"stable sort", {entry("a", ""), entry("b", ""), entry("c", "1.0")}, {"c", "a", "b"}},
        {"installed keep order", {entry("a", "1.0"), entry("b", ""), entry("c", "0.9")}, {"a", "c", "b"}},
        {"no source or meta: skipped", {entry("a", ""), noSource, entry("b", "")}, {"a", "b"}},
        {"missing author ends the reading", {entry("a", ""), entry("b", "1.0"), noAuthor, entry("c", "")}, {"b", "a"}},
        {"read-only key of another type", {entry("a", ""), badReadOnly, entry("c", "")}, {"a"}},
        {"not an object", {entry("a", ""), 5, entry("c", "")}, {"a"}},
    };
    for (const auto& row : rows) {
        PluginManager m;
        Count<PluginManager> changed(&m);
        m.handleEvent(listEvent(row.list));
        EXPECT_EQ(ids(m), row.ids) << row.name;
        // A list signals once as a whole, also when the reading broke off half way.
        EXPECT_EQ(changed.size(), 1) << row.name;
    }
    PluginManager m;
    m.handleEvent(listEvent({entry("a", "")}));
    // The text is valid JSON but an object, which counts as an empty list and does not leave the
    // old one in place.
    m.handleEvent({{QStringLiteral("plugin_list"), QStringLiteral("{}")}});
    EXPECT_TRUE(m.plugins().empty()) << "a list that is no array empties the list";
}

TEST(PluginManager, InstallAndUninstallMessagesChangeStateOnlyWhenTheyEnd)
{
    // An install ends with "finished" or an empty text, but an uninstall ends only with an empty
    // one, so "finished" leaves 1.0 installed. Progress and error texts change nothing. When both
    // keys are present the install is taken and the uninstall ignored, so 1.0 becomes 2.0, the
    // version on offer. A missing or unknown id leaves the list as it was.
    const struct {
        const char* name;
        QVariantMap event;
        const char* installedBefore;
        const char* installedAfter;
    } rows[] = {
        {"install finished", {{"plugin_install", "finished"}, {"id", "a"}}, "", "2.0"},
        {"install empty", {{"plugin_install", ""}, {"id", "a"}}, "", "2.0"},
        {"install progress", {{"plugin_install", "50%"}, {"id", "a"}}, "", ""},
        {"install error", {{"plugin_install", "error: digest mismatch"}, {"id", "a"}}, "", ""},
        {"uninstall empty", {{"plugin_uninstall", ""}, {"id", "a"}}, "1.0", ""},
        {"uninstall finished", {{"plugin_uninstall", "finished"}, {"id", "a"}}, "1.0", "1.0"},
        {"both: an install", {{"plugin_install", ""}, {"plugin_uninstall", ""}, {"id", "a"}}, "1.0", "2.0"},
        {"install without id", {{"plugin_install", ""}}, "1.0", "1.0"},
        {"unknown id", {{"plugin_install", ""}, {"id", "zz"}}, "", ""},
    };
    for (const auto& row : rows) {
        PluginManager m;
        // The plugin b is installed throughout, so the place of a relative to it shows whether the
        // list was sorted again after the event.
        m.handleEvent(listEvent({entry(QStringLiteral("b"), QStringLiteral("1.0"), QStringLiteral("1.0")),
                                 entry(QStringLiteral("a"), QString::fromLatin1(row.installedBefore),
                                       QStringLiteral("2.0"))}));
        // The pointer is taken before the event and read after it, so the manager must change the
        // plugin in place and not build a new one.
        PluginInfo* a = m.getPlugin(QStringLiteral("a"));
        m.handleEvent(row.event);
        EXPECT_EQ(a->installedVersion(), QString::fromLatin1(row.installedAfter)) << row.name;
        if (a->installed()) {
            EXPECT_EQ(ids(m).indexOf(QStringLiteral("a")) < 2, true) << row.name;
        } else {
            EXPECT_EQ(ids(m).last(), QStringLiteral("a")) << row.name << ": uninstalled ones last";
        }
    }
}

TEST(PluginManager, NeedUpdateOnlyWhenInstalledVersionDiffers)
{
    EXPECT_TRUE(PluginInfo({"a", "A", "2.0", "", ""}, "1.0", "", "").needUpdate());
    EXPECT_FALSE(PluginInfo({"a", "A", "2.0", "", ""}, "2.0", "", "").needUpdate());
    // The empty installed version differs from 2.0 as well, but a plugin that is not installed has
    // nothing to update.
    EXPECT_FALSE(PluginInfo({"a", "A", "2.0", "", ""}, "", "", "").needUpdate());
}

// As with the plugin list, the descriptors are packed as JSON text in the event.
QVariantMap reload(const QString& id, const QString& location, const QJsonArray& ui)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("location"), location},
            {QStringLiteral("ui"), QString::fromUtf8(QJsonDocument(ui).toJson(QJsonDocument::Compact))}};
}

// A descriptor has its kind under t and its fields under c; the key is what later reloads are
// matched by.
QJsonObject desc(const char* t, const char* key, const char* text)
{
    return {{QStringLiteral("t"), QLatin1String(t)},
            {QStringLiteral("c"), QJsonObject{{QStringLiteral("key"), QLatin1String(key)},
                                             {QStringLiteral("text"), QLatin1String(text)}}}};
}

// Flattens the controls to key=text in display order, so a lost, moved or doubled control shows up
// in one comparison.
QStringList shown(const PluginModel& m)
{
    QStringList out;
    for (const UiType& u : m.uiList()) {
        out << u.key + QLatin1Char('=') + u.text;
    }
    return out;
}

TEST(PluginUiModels, ReloadsMergeByKeyInPlace)
{
    // Each row starts from a=A, b=B. A known key is replaced where it stands and a new one is
    // appended, so a', c gives a=A', b=B, c=C; a key missing from the reload stays. Of a repeated
    // key the last one wins. An unknown kind is passed over, while an element that is no object
    // discards the whole reload, even the valid a' before it.
    const struct {
        const char* name;
        QJsonArray second;
        QStringList result;
        // Signals expected from the plugin's model: one for a reload that merged something,
        // however many controls it held, and none otherwise.
        int notifies;
    } rows[] = {
        {"[A,B]+[A',C]", {desc("Button", "a", "A'"), desc("Checkbox", "c", "C")}, {"a=A'", "b=B", "c=C"}, 1},
        {"repeated key in one reload", {desc("Button", "c", "C1"), desc("Button", "c", "C2")},
         {"a=A", "b=B", "c=C2"}, 1},
        {"empty reload", {}, {"a=A", "b=B"}, 0},
        {"only unknown kinds", {desc("Slider", "a", "S")}, {"a=A", "b=B"}, 0},
        {"an element that is no object", {desc("Button", "a", "A'"), 3}, {"a=A", "b=B"}, 0},
        {"no c", {QJsonObject{{QStringLiteral("t"), QStringLiteral("Button")}}}, {"a=A", "b=B"}, 0},
    };
    for (const auto& row : rows) {
        PluginUiModels models;
        models.handleReloading(reload("p", kLocationSettings, {desc("Button", "a", "A"), desc("Checkbox", "b", "B")}));
        auto location = models.getLocationModel(kLocationSettings);
        auto plugin = models.getPluginModel(QStringLiteral("p"));
        ASSERT_TRUE(location && plugin) << row.name;
        // The counters are attached after the first reload, so they see only the second.
        Count<LocationModel> locationChanged(location.get());
        Count<PluginModel> pluginChanged(plugin.get());
        models.handleReloading(reload("p", kLocationSettings, row.second));
        EXPECT_EQ(shown(*plugin), row.result) << row.name;
        // The location already holds the plugin, so a change of its controls is no change of the
        // location.
        EXPECT_EQ(locationChanged.size(), 0) << row.name;
        EXPECT_EQ(pluginChanged.size(), row.notifies) << row.name;
    }
}

TEST(PluginUiModels, ClearPluginEmptiesEveryLocationAndNotifiesEachOne)
{
    PluginUiModels models;
    models.handleReloading(reload("p", kLocationSettings, {desc("Button", "a", "A")}));
    models.handleReloading(reload("p", kLocationRemoteDisplay, {desc("Button", "a", "A")}));
    // A different plugin with the same control key, to show that clearing goes by plugin id.
    models.handleReloading(reload("q", "elsewhere", {desc("Button", "a", "A")}));
    Count<LocationModel> settings(models.getLocationModel(kLocationSettings).get());
    Count<LocationModel> display(models.getLocationModel(kLocationRemoteDisplay).get());
    Count<LocationModel> other(models.getLocationModel("elsewhere").get());
    models.clearPlugin(QStringLiteral("p"));
    EXPECT_TRUE(models.getLocationModel(kLocationSettings)->isEmpty());
    EXPECT_TRUE(models.getLocationModel(kLocationRemoteDisplay)->isEmpty());
    EXPECT_FALSE(models.getLocationModel("elsewhere")->isEmpty());
    // One signal from each of the three locations, counting "elsewhere", whose content did not
    // change.
    EXPECT_EQ(settings.size() + display.size() + other.size(), 3);
}

TEST(PluginUiModels, AnOptionBeforeItsModelIsLostAndOneAfterIsShown)
{
    PluginUiModels models;
    const QVariantMap option{{"location", kLocationSettings}, {"id", "p"}, {"key", "k"}, {"value", "1"}};
    // Nobody has asked for this option yet. The event is dropped and not stored for later, so a
    // view has to get its model before the value is sent.
    models.handleOption(option);
    // Asking creates the model if there is none, which is why the result can be used without a
    // null check. The empty third argument is the peer, and it is part of what identifies the
    // model.
    auto model = models.getOptionModel(kLocationSettings, QStringLiteral("p"), QString(), QStringLiteral("k"));
    EXPECT_FALSE(model->value().has_value()) << "no model was there to take it";
    Count<OptionModel> changed(model.get());
    models.handleOption(option);
    EXPECT_EQ(model->value(), QStringLiteral("1"));
    EXPECT_EQ(changed.size(), 1);
    EXPECT_TRUE(configIsTrue(model->value()));

    // A missing value is not read as an empty one: the event is ignored, the old value stays and
    // no signal is sent.
    QVariantMap noValue = option;
    noValue.remove(QStringLiteral("value"));
    models.handleOption(noValue);
    EXPECT_EQ(changed.size(), 1) << "dropped";
    QVariantMap withPeer = option;
    withPeer[QStringLiteral("peer")] = QStringLiteral("123");
    withPeer[QStringLiteral("value")] = QStringLiteral("0");
    models.handleOption(withPeer);
    EXPECT_EQ(model->value(), QStringLiteral("1")) << "another peer's option";
    // Only the core's own "1" was taken as true above; the word "true" is not accepted.
    EXPECT_FALSE(configIsTrue(std::optional<QString>(QStringLiteral("true"))));
}

TEST(MsgFromUi, TheEventIsTheUtf8OfTheOrderedJsonText)
{
    PluginManager plugins;
    QJsonObject e = entry(QStringLiteral("p"), QString());
    QJsonObject meta = e[QStringLiteral("meta")].toObject();
    meta[QStringLiteral("name")] = QStringLiteral("Zählwerk ✓");
    e[QStringLiteral("meta")] = meta;
    plugins.handleEvent(listEvent({e}));
    // The optional value becomes "1", "0" or, when it is not set, an empty text. An id that the
    // manager does not know still makes an event, with an empty name.
    const struct {
        const char* id;
        std::optional<bool> value;
        const char* text;
    } rows[] = {
        {"p", true, R"({"id":"p","name":"Zählwerk ✓","location":"host|main|settings|plugin","key":"k","value":"1","action":""})"},
        {"p", false, R"({"id":"p","name":"Zählwerk ✓","location":"host|main|settings|plugin","key":"k","value":"0","action":""})"},
        {"p", std::nullopt, R"({"id":"p","name":"Zählwerk ✓","location":"host|main|settings|plugin","key":"k","value":"","action":""})"},
        {"gone", true, R"({"id":"gone","name":"","location":"host|main|settings|plugin","key":"k","value":"1","action":""})"},
    };
    for (const auto& row : rows) {
        // The bytes are compared, so the order of the keys counts. A QJsonObject would write them
        // sorted, with action first, and so cannot produce this text.
        EXPECT_EQ(makePluginEvent(&plugins, QString::fromUtf8(row.id), kLocationSettings, QStringLiteral("k"), row.value),
                  QByteArray(row.text))
            << row.text;
    }
}

TEST(PluginEvent, OnlyAMsgBoxReachesTheBox)
{
    QList<QVariantMap> boxes;
    const auto box = [&boxes](const QVariantMap& c) { boxes << c; };
    // The content is JSON text in which t selects the receiver and c is what the box gets. The
    // three calls after it, another kind, a text that is no JSON and a number, must end quietly
    // without calling the box.
    handlePluginEvent({{"content", R"({"t":"MsgBox","c":{"type":"info","title":"T","text":"x","link":""}})"}}, box);
    handlePluginEvent({{"content", R"({"t":"Other","c":{}})"}}, box);
    handlePluginEvent({{"content", "not json"}}, box);
    handlePluginEvent({{"content", 5}}, box);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].value(QStringLiteral("title")).toString(), QStringLiteral("T"));
}

} // namespace
} // namespace app
