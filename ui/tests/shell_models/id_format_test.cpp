// The peer ID's display form and the connect box's ID controller.

#include "models/shell/connect_logic.h"

#include <gtest/gtest.h>


namespace app {
namespace {

// Grouping counts from the right, so ten digits give "1 234 567 890" with a single digit in front.
// It works on the text and not on the number's value, which is why the zeros of "000123456"
// survive.
TEST(IdFormat, GroupsNumbersInThreesAndLeavesOtherTextsAlone)
{
    // Blanks already there are dropped before grouping, a sign stays outside the groups, and a
    // "/r" or "\r" ending is put back untouched. Text that does not read as a number is returned
    // as it came, like "my-pc", digits of another script or the twenty nines. "0xff" does read as
    // one, and its four characters become "0 xff".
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
        {QStringLiteral("+1234"), QStringLiteral("+1 234")},
        {QStringLiteral("\t1234"), QStringLiteral("\t1 234")},
        {QStringLiteral("1234\u00a0"), QStringLiteral("1234\u00a0")},
        {QStringLiteral("\u0661\u0662\u0663\u0664"), QStringLiteral("\u0661\u0662\u0663\u0664")},
        {QStringLiteral("+-1234"), QStringLiteral("+-1234")},
        {QStringLiteral("0xff"), QStringLiteral("0 xff")},
        {QStringLiteral("0x"), QStringLiteral("0x")},
        {QStringLiteral("0xg1"), QStringLiteral("0xg1")},
    };
    for (const auto& [id, shown] : rows) {
        EXPECT_EQ(formatID(id), shown) << id.toStdString();
    }
    // Blanks go from the middle as well as from the ends, but a tab stays.
    EXPECT_EQ(trimID(QStringLiteral(" 123 456 789 ")), QStringLiteral("123456789"));
    EXPECT_EQ(trimID(QStringLiteral("1\t2")), QStringLiteral("1\t2")) << "only blanks go";
}

TEST(IdFormat, ControllerShowsGroupedAndReadsBackWithoutBlanks)
{
    IDTextEditingController box;
    int changed = 0;
    // Connected before the first setId, so the counter sees every change of the text.
    QObject::connect(&box, &TextEditingController::textChanged, [&changed](const QString&) { ++changed; });
    box.setId(QStringLiteral("987654321"));
    EXPECT_EQ(box.text(), QStringLiteral("987 654 321"));
    EXPECT_EQ(box.id(), QStringLiteral("987654321"));
    // The grouped form of this id is the text already shown, so no second signal is sent and the
    // counter stays at 1.
    box.setId(QStringLiteral("987 654 321"));
    EXPECT_EQ(changed, 1) << "the same text is no change";
}

} // namespace
} // namespace app

namespace app {
namespace {

TEST(IdFormat, TypingRegroupsAndKeepsTheCursorBeforeTheSameCharacters)
{
    // One cursor position fills both ends of the selection, which makes it a plain cursor. A range
    // of -1 to -1 means that nothing is being composed.
    const auto value = [](const char* text, int cursor, int composeStart = -1, int composeEnd = -1) {
        return TextEditingValue{QString::fromLatin1(text), cursor, cursor, composeStart, composeEnd};
    };
    // The cursor keeps its distance from the end of the text. In "1 23 567" it stands at 4 of 8,
    // four characters from the end, so in "123 567" it lands at 7 - 4 = 3. The composing range is
    // passed on with its old numbers, even where a blank was inserted before it.
    const struct {
        const char* name;
        TextEditingValue before, typed, after;
    } rows[] = {
        {"fourth digit at the end", value("123", 3), value("1234", 4), value("1 234", 5)},
        {"digit deleted in the middle", value("1 234 567", 5), value("1 23 567", 4), value("123 567", 3)},
        {"digit typed at the front", value("123 456", 0), value("9123 456", 1), value("9 123 456", 2)},
        {"letters stay as typed", value("ab", 2), value("ab c", 4), value("ab c", 4)},
        {"composing range kept", value("12", 2), value("1234", 4, 2, 4), value("1 234", 5, 2, 4)},
        {"emptied", value("12", 2), value("", 0), value("", 0)},
    };
    for (const auto& row : rows) {
        const TextEditingValue out = IDTextInputFormatter::formatEditUpdate(row.before, row.typed);
        EXPECT_EQ(out.text, row.after.text) << row.name;
        EXPECT_EQ(out.selectionBase, row.after.selectionBase) << row.name;
        EXPECT_EQ(out.selectionExtent, row.after.selectionExtent) << row.name;
        EXPECT_EQ(out.composingStart, row.after.composingStart) << row.name;
        EXPECT_EQ(out.composingEnd, row.after.composingEnd) << row.name;
    }
    // Only the cursor moved: the text is left as it is, ungrouped or not.
    const TextEditingValue moved{QStringLiteral("1234"), 1, 3, -1, -1};
    // The text is the same before and after, so the selection from 1 to 3 comes back unchanged and
    // "1234" is not regrouped.
    EXPECT_EQ(IDTextInputFormatter::formatEditUpdate(value("1234", 4), moved), moved);
}

} // namespace
} // namespace app
