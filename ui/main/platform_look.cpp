/*
 * Gives a window's text a fixed pixel size and reports the platform's turns between light and
 * dark. keepTextScale() sets a font on a root widget once, while watchPlatformBrightness() leaves
 * an event filter on the application that remembers the last brightness seen and calls back when
 * it differs. The brightness itself is read through platformIsLight().
 */
#include "main/platform_look.h"

#include "services/theme/my_theme.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QWidget>

namespace app {
namespace {

constexpr double kReferenceDpi = 96.0;
constexpr double kPointsPerInch = 72.0;

class BrightnessWatcher : public QObject {
public:
    BrightnessWatcher(QWidget* owner, std::function<void(bool)> changed)
        : QObject(owner), changed_(std::move(changed)), light_(platformIsLight())
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A filter on qApp sees the events of other objects too, so the receiver is checked as
        // well: the palette change counts at the application, the theme change at the owner, which
        // is this watcher's parent.
        const bool paletteTurned = event->type() == QEvent::ApplicationPaletteChange && watched == qApp;
        const bool themeTurned = event->type() == QEvent::ThemeChange && watched == parent();
        if (paletteTurned || themeTurned) {
            const bool light = platformIsLight();
            // Both events come for one change; only a real turn counts.
            if (light != light_) {
                light_ = light;
                if (changed_) {
                    changed_(light);
                }
            }
        }
        // False lets the event go on to its receiver; the watcher only listens.
        return false;
    }

private:
    std::function<void(bool)> changed_;
    bool light_;
};

} // namespace

void keepTextScale(QWidget* root)
{
    if (!root) {
        return;
    }
    QFont font = QApplication::font();
    if (font.pixelSize() <= 0) {
        const double points = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
        // A 10 pt font becomes qRound(10 * 96 / 72) = 13 px, whatever DPI the screen reports.
        font.setPixelSize(qRound(points * kReferenceDpi / kPointsPerInch));
    }
    root->setFont(font);
}

void watchPlatformBrightness(QWidget* owner, std::function<void(bool light)> changed)
{
    if (!owner || !qApp) {
        return;
    }
    // The owner is the watcher's QObject parent, so it deletes the watcher, and Qt then drops the
    // filter from qApp.
    auto* watcher = new BrightnessWatcher(owner, std::move(changed));
    qApp->installEventFilter(watcher);
}

} // namespace app
