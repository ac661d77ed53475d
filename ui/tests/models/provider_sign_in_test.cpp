// What each answer of the core's provider flow changes in the login dialog.

#include "models/account/provider_sign_in.h"

#include <gtest/gtest.h>

namespace app {
namespace {

// Builds an answer by plain joining, without escaping, so the messages must not contain quotes or
// backslashes. Further fields go in rest, which has to begin with a comma: state("A", "B",
// ",\"c\":1") gives {"state_msg":"A","failed_msg":"B","c":1}.
QString state(const char* stateMsg, const char* failedMsg, const char* rest = "")
{
    return QString::fromUtf8(R"({"state_msg":")") + QLatin1String(stateMsg) + QStringLiteral(R"(","failed_msg":")") +
           QLatin1String(failedMsg) + QLatin1Char('"') + QLatin1String(rest) + QLatin1Char('}');
}

TEST(ProviderSignIn, AnAnswerIsTakenOnlyWhenItsMessagesChange)
{
    ProviderSignIn flow;
    // Empty text, a JSON null and a state message that is a number instead of text all count as no
    // answer.
    for (const QString& nothing : {QString(), QStringLiteral("null"), QStringLiteral(R"({"state_msg":1,"failed_msg":""})")}) {
        EXPECT_FALSE(flow.take(nothing).changed) << nothing.toStdString();
    }
    auto step = flow.take(state("Waiting account auth", "", R"(,"url":"http://p/1","url_launched":null)"));
    EXPECT_TRUE(step.changed);
    EXPECT_EQ(step.openUrl, std::optional<QString>(QStringLiteral("http://p/1")));
    EXPECT_FALSE(step.stop);

    // The same messages with a body: not looked at.
    step = flow.take(state("Waiting account auth", "", R"(,"auth_body":{"type":"access_token"})"));
    EXPECT_FALSE(step.changed);
    EXPECT_FALSE(step.authBody);

    // The new state message makes this answer count, so its body is read now, although the same
    // body was passed over a step earlier. The body is also what ends the run.
    step = flow.take(state("Login account auth", "", R"(,"url":"http://p/2","auth_body":{"type":"access_token"})"));
    EXPECT_TRUE(step.changed);
    EXPECT_FALSE(step.openUrl) << "a later URL of the run is ignored";
    EXPECT_EQ(flow.url(), QStringLiteral("http://p/1"));
    ASSERT_TRUE(step.authBody);
    EXPECT_TRUE(step.stop);
}

TEST(ProviderSignIn, AUrlTheCoreOpenedIsKeptButNotOpenedAndAFailureStops)
{
    ProviderSignIn flow;
    auto step = flow.take(state("Waiting account auth", "", R"(,"url":"http://p/1","url_launched":true)"));
    EXPECT_FALSE(step.openUrl);
    EXPECT_EQ(flow.url(), QStringLiteral("http://p/1"));
    // The state message is unchanged here; the failure message alone makes the answer count and
    // stops the flow.
    step = flow.take(state("Waiting account auth", "Timeout"));
    EXPECT_TRUE(step.stop);
    EXPECT_EQ(flow.failureMessage(), QStringLiteral("Timeout"));
    flow.reset();
    EXPECT_TRUE(flow.url().isEmpty() && flow.stateMessage().isEmpty() && flow.failureMessage().isEmpty());
}

// The rows cover a name with its own spelling (github), a plain capital first letter (okta), a
// name kept as given (AzureAD), and the default icon for names without one, the empty name
// included. GitLab shows that the icon key is lower case whatever the input.
TEST(ProviderSignIn, LabelsAndIconsByName)
{
    const struct {
        const char* name;
        const char* label;
        const char* icon;
    } rows[] = {
        {"github", "GitHub", "github"}, {"GitLab", "GitLab", "gitlab"}, {"okta", "Okta", "okta"},
        {"AzureAD", "AzureAD", "default"}, {"auth0", "Auth0", "auth0"}, {"", "", "default"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ProviderSignIn::label(QLatin1String(row.name)), QLatin1String(row.label)) << row.name;
        EXPECT_EQ(ProviderSignIn::iconKey(QLatin1String(row.name)), QLatin1String(row.icon)) << row.name;
    }
}

} // namespace
} // namespace app
