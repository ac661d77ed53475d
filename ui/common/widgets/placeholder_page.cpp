/*
 * Shows a single centred, word-wrapped caption as a whole page, whose object name is the given
 * page name so that lookups and style sheets can find it.
 */
#include "common/widgets/placeholder_page.h"

#include <QLabel>
#include <QVBoxLayout>

namespace app {

PlaceholderPage::PlaceholderPage(const QString& pageName, const QString& caption, QWidget* parent) : QWidget(parent)
{
    setObjectName(pageName);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(caption, this);
    label->setObjectName(QStringLiteral("placeholderCaption"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    layout->addWidget(label);
}

} // namespace app
