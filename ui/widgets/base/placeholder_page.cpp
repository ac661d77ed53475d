/*
 * Fills a page with one centred, wrapping caption; the page takes the given name as its object
 * name, while the caption's object name is fixed.
 */
#include "widgets/base/placeholder_page.h"

#include "widgets/base/wrapped_label.h"

#include <QLabel>
#include <QVBoxLayout>

namespace app {

PlaceholderPage::PlaceholderPage(const QString& pageName, const QString& caption, QWidget* parent) : QWidget(parent)
{
    setObjectName(pageName);
    auto* layout = new QVBoxLayout(this);
    auto* label = new WrappedLabel(caption, this);
    label->setObjectName(QStringLiteral("placeholderCaption"));
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}

} // namespace app
