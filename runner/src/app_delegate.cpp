/*
 * An untitled-file request reaches the core only after launch, because launch sets a flag that is
 * never cleared again.
 */
#include "app_delegate.h"

#include <QApplication>
#include <QWidget>

namespace runner {

void AppDelegate::applicationDidFinishLaunching()
{
    launched_ = true;
    if (QWidget* active = QApplication::activeWindow()) {
        active->activateWindow();
    }
}

bool AppDelegate::applicationShouldOpenUntitledFile()
{
    if (launched_ && core_.openUntitledFile) {
        core_.openUntitledFile();
    }
    return true;
}

} // namespace runner
