// The peer ID's display form and the connect box's ID controller.

#include "models/shell/connect_logic.h"

#include <gtest/gtest.h>


namespace app {
namespace {

TEST(IdFormat, GroupsNumbersInThreesAndLeavesOtherTextsAlone)
{
    const std::pair<QString, QString> rows[] = {
        {QStringLiteral("123456789"), QStringLiteral("123 456 789")},
        {QStringLiteral("1234567890"), QStringLiteral("1 234 567 890")},
        {QStringLiteral("12345"), QStringLiteral("12 345")},
        {QStringLiteral("123"), QStringLiteral("123")},
        {QStringLiteral("12"), QStringLiteral("12")},
        {QStringLiteral("000123456"), QStringLiteral("000 123 456")},
        {QStringLiteral("123 456 7890"), QStringLiteral("1 234 567 890")},
        {QStringLiteral("123456789/r"), QStringLiteral("123 456 789/r")},
        {QStringLiteral("123456789\\r"), QStringLiteral("123 456 789\\r")},
        {QStringLiteral("-12345"), QStringLiteral("-12 345")},
        {QStringLiteral("my-pc"), QStringLiteral("my-pc")},
        {QStringLiteral("ab 12"), QStringLiteral("ab 12")},
        {QString(), QString()},
        {QStringLiteral("99999999999999999999"), QStringLiteral("99999999999999999999")},
        {QStringLiteral("12a/r"), QStringLiteral("12a/r")},
    };
    for (const auto& [id, shown] : rows) {
        EXPECT_EQ(formatID(id), shown) << id.toStdString();
    }
    EXPECT_EQ(trimID(QStringLiteral(" 123 456 789 ")), QStringLiteral("123456789"));
    EXPECT_EQ(trimID(QStringLiteral("1\t2")), QStringLiteral("1\t2")) << "only blanks go";
}

TEST(IdFormat, ControllerShowsGroupedAndReadsBackWithoutBlanks)
{
    IDTextEditingController box;
    int changed = 0;
    QObject::connect(&box, &TextEditingController::textChanged, [&changed](const QString&) { ++changed; });
    box.setId(QStringLiteral("987654321"));
    EXPECT_EQ(box.text(), QStringLiteral("987 654 321"));
    EXPECT_EQ(box.id(), QStringLiteral("987654321"));
    box.setId(QStringLiteral("987 654 321"));
    EXPECT_EQ(changed, 1) << "the same text is no change";
}

} // namespace
} // namespace app
