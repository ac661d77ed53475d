#pragma once

#include <QString>

namespace app {

// The platform's locale name as the core's translate expects it, e.g. "en_US".
QString localeName();

// Device facts handed to the core at start-up.
QString deviceComputerName();
QString deviceSystemGuid(); // "" when the platform gives none
// The user's documents folder; "" and an error text when it can't be found.
QString documentsDirectory(QString* error);

} // namespace app
