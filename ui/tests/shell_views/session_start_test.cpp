// A window's request read as the start of each kind of session page: which
// token each kind takes, and that missing or null values keep the defaults.

#include "pages/session/session_start.h"

#include <gtest/gtest.h>

namespace app {
namespace {

// Fills in both tokens, though a kind takes one of them, so a kind that read the other would show
// up in the comparison.
QVariantMap fullRequest()
{
    return {{QStringLiteral("id"), QStringLiteral("123456789")},
            {QStringLiteral("password"), QStringLiteral("pw")},
            {QStringLiteral("forceRelay"), true},
            {QStringLiteral("isSharedPassword"), true},
            {QStringLiteral("isRDP"), true},
            {QStringLiteral("switch_uuid"), QStringLiteral("uuid-1")},
            {QStringLiteral("connToken"), QStringLiteral("token-1")},
            {QStringLiteral("tab_window_id"), 7},
            {QStringLiteral("display"), 2},
            {QStringLiteral("displays"), QVariantList{0, 2}}};
}

struct KindRow {
    const char* name;
    WindowType kind;
    bool viewCamera;
    bool fileTransfer;
    // What the start must hold: a nullopt here means that the kind leaves the token alone although
    // the request carries it.
    std::optional<QString> switchUuid;
    std::optional<QString> connToken;
};

class SessionStartKinds : public ::testing::TestWithParam<KindRow> {};

TEST_P(SessionStartKinds, EachKindTakesItsOwnTokenAndTheSharedValues)
{
    const KindRow& row = GetParam();
    // kindOf() is dereferenced unchecked, so a row must name a type that has a kind.
    const SessionStart s = sessionStartOf(fullRequest(), *kindOf(row.kind));
    EXPECT_EQ(s.id, QStringLiteral("123456789"));
    EXPECT_EQ(s.password, QStringLiteral("pw"));
    EXPECT_TRUE(s.forceRelay);
    EXPECT_TRUE(s.isSharedPassword);
    EXPECT_TRUE(s.isRdp);
    EXPECT_EQ(s.isViewCamera, row.viewCamera);
    EXPECT_EQ(s.isFileTransfer, row.fileTransfer);
    // These two flags follow from the type itself and need no column in the row.
    EXPECT_EQ(s.isPortForward, row.kind == WindowType::PortForward);
    EXPECT_EQ(s.isTerminal, row.kind == WindowType::Terminal);
    EXPECT_EQ(s.switchUuid, row.switchUuid);
    EXPECT_EQ(s.connToken, row.connToken);
    EXPECT_EQ(s.tabWindowId, std::optional<qint64>(7));
    EXPECT_EQ(s.display, std::optional<int>(2));
    EXPECT_EQ(s.displays, std::optional<QList<qint32>>(QList<qint32>{0, 2}));
}

// The names become part of the test names, so they must be unique and hold letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SessionStartKinds,
    ::testing::Values(
        KindRow{"remoteDesktop", WindowType::RemoteDesktop, false, false, QStringLiteral("uuid-1"), std::nullopt},
        KindRow{"viewCamera", WindowType::ViewCamera, true, false, std::nullopt, QStringLiteral("token-1")},
        KindRow{"fileTransfer", WindowType::FileTransfer, false, true, std::nullopt, QStringLiteral("token-1")},
        KindRow{"portForward", WindowType::PortForward, false, false, std::nullopt, QStringLiteral("token-1")},
        KindRow{"terminal", WindowType::Terminal, false, false, std::nullopt, QStringLiteral("token-1")}),
    [](const ::testing::TestParamInfo<KindRow>& row) { return std::string(row.param.name); });

TEST(SessionStart, MissingAndNullValuesKeepTheDefaults)
{
    QVariantMap request = {{QStringLiteral("id"), QStringLiteral("1")}};
    for (const char* key : {"password", "forceRelay", "isSharedPassword", "isRDP", "connToken", "tab_window_id",
                            "display", "displays"}) {
        // The key is present with an invalid QVariant, which is the null case. switch_uuid is not
        // in the list, so it stands for the key that is missing altogether.
        request.insert(QLatin1String(key), QVariant());
    }
    // Between them the two kinds read both tokens: a remote desktop the absent switch_uuid, a file
    // transfer the null connToken.
    for (const WindowType kind : {WindowType::RemoteDesktop, WindowType::FileTransfer}) {
        const SessionStart s = sessionStartOf(request, *kindOf(kind));
        // The id is the one value given, so the rest has to come from the defaults of
        // SessionStart.
        EXPECT_EQ(s.id, QStringLiteral("1"));
        EXPECT_TRUE(s.password.isEmpty());
        EXPECT_FALSE(s.forceRelay);
        EXPECT_FALSE(s.isSharedPassword);
        EXPECT_FALSE(s.isRdp);
        EXPECT_FALSE(s.switchUuid.has_value());
        EXPECT_FALSE(s.connToken.has_value());
        EXPECT_FALSE(s.tabWindowId.has_value());
        EXPECT_FALSE(s.display.has_value());
        EXPECT_FALSE(s.displays.has_value());
    }
}

} // namespace
} // namespace app
