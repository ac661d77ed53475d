#pragma once

#include "pages/settings/desktop_setting_widgets.h"
#include "models/shell/option_keys.h"

namespace app {

// The Printer page: sending print jobs to a peer through the application's
// printer, and what to do with jobs peers send here. Built and working, but
// listed on no platform we run on.
class PrinterPage : public CardsPage {
    Q_OBJECT
public:
    explicit PrinterPage(engine::Engine& engine, QWidget* parent = nullptr);

protected:
    void rebuild() override;

private:
    QWidget* outgoingCard();
    QWidget* incomingCard();
    void storeLocal(const TextOptionKey& key, const QString& value);

    engine::Engine& engine_;
    QString installError_;
};

} // namespace app
