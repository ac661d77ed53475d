/*
 * Defines the logging categories that the header declares, each with the name that logging rules
 * match against.
 */
#include "models/base/log_categories.h"

namespace app {

Q_LOGGING_CATEGORY(lcShell, "pellora.ui.shell")
Q_LOGGING_CATEGORY(lcBridge, "pellora.ui.bridge")
Q_LOGGING_CATEGORY(lcModels, "pellora.ui.models")
Q_LOGGING_CATEGORY(lcWindows, "pellora.ui.windows")
Q_LOGGING_CATEGORY(lcAccount, "pellora.ui.account")
Q_LOGGING_CATEGORY(lcSession, "pellora.ui.session")

} // namespace app
