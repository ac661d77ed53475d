#pragma once

#include <QWidget>

namespace app {

// Stands in for a page that is not built yet, inside the window it belongs to.
class PlaceholderPage : public QWidget {
    Q_OBJECT
public:
    PlaceholderPage(const QString& pageName, const QString& caption, QWidget* parent = nullptr);
};

} // namespace app
