/*
 * Keeps text that looks like HTML from being read as markup in labels and tooltips, and '&' from
 * being taken as a mnemonic mark.
 */
#include "widgets/base/plain_text.h"

#include <QLabel>
#include <QTextDocument>

namespace app {

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    showPlain(label);
    label->setText(text);
    return label;
}

void showPlain(QLabel* label)
{
    label->setTextFormat(Qt::PlainText);
}

QString plainToolTip(const QString& text)
{
    if (!Qt::mightBeRichText(text)) {
        return text;
    }
    // pre-wrap keeps the text's own spaces and line breaks.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QString plainMnemonicText(QString text)
{
    // "Save & Quit" becomes "Save && Quit", which Qt draws with one '&'.
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace app
