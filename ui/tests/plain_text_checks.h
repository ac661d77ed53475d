#pragma once

// What a person sees of a text put into a label, a tooltip or a menu entry,
// for tests that outside text is shown exactly as it came and never read as
// markup or mnemonics.

#include <QLabel>
#include <QString>
#include <QStringList>
#include <QTextDocument>

namespace test {

// Outside texts that markup or mnemonics would change. The image points at
// an empty device: read as markup it is loaded, and a test that fails must
// not hang on an endless one.
inline QStringList hostileTexts()
{
    return {QStringLiteral("<img src=/dev/null>"), QStringLiteral("<a href=\"https://example.com\">x</a>"),
            QStringLiteral("<b>x</b>"), QStringLiteral("Tom & Jerry")};
}

// The text a rich-text reader makes of `text`.
inline QString asRichText(const QString& text)
{
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

// The text a label shows.
inline QString shownText(const QLabel* label)
{
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    return rich ? asRichText(label->text()) : label->text();
}

// The text a tooltip shows: Qt reads it as rich text when it looks like some.
inline QString shownToolTip(const QString& tip)
{
    return Qt::mightBeRichText(tip) ? asRichText(tip) : tip;
}

// The text a menu entry, button or check box shows: '&' marks a mnemonic
// and "&&" is one '&'.
inline QString shownMnemonicText(const QString& text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
                out += QLatin1Char('&');
                ++i;
            }
            continue;
        }
        out += text[i];
    }
    return out;
}

} // namespace test
