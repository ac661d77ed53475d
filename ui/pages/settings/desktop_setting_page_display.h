#pragma once

#include "pages/settings/desktop_setting_widgets.h"
#include "models/settings/display_rules.h"

#include <functional>
#include <optional>
#include <vector>

namespace app {

class Scheduler;

// The Display page: the user's defaults for new sessions, each read from
// the core at every build and written back through it. A build whose rows
// are the same as the last one's (see Rows) keeps the widgets and sets
// what they show; only a change of rows makes new ones.
class DisplayPage : public CardsPage {
    Q_OBJECT
public:
    DisplayPage(engine::Engine& engine, Scheduler& scheduler, QWidget* parent = nullptr);

protected:
    void rebuild() override;

private:
    // What decides the page's rows and their handlers, read at every build.
    struct Rows {
        QString imageQuality;
        // The custom sliders start from these.
        std::optional<std::pair<double, double>> customFpsAndQuality;
        HwDecodings hw;
        QList<PrivacyModeImpl> privacy;
        // The radio cards' keys, then the on/off defaults' keys.
        QList<bool> fixed;
        int trackpad = 0;
        bool customClient = false;

        bool same(const Rows& other) const;
    };
    Rows readRows();
    void build(const Rows& rows);
    QWidget* radioCard(const QString& title, const QString& key, const QString& current, bool fixed,
                       const QList<std::pair<QString, QString>>& rows, QWidget* extra = nullptr);
    QWidget* customQuality(double fps, double quality);
    QWidget* trackpadCard(int speed);
    QWidget* privacyCard(const QList<PrivacyModeImpl>& impls);
    QWidget* otherCard(const Rows& rows);
    void store(const QString& key, const QString& value);

    engine::Engine& engine_;
    Scheduler& scheduler_;
    std::optional<Rows> rows_;
    // Each sets one card's values from the core again; `rows` is this build's.
    std::vector<std::function<void(const Rows& rows)>> refreshers_;
};

} // namespace app
