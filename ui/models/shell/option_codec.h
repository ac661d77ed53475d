#pragma once

#include <QString>

namespace app {

// Options are texts; booleans are "Y"/"N" and the empty text is "never set".
// How the empty text reads depends on the key's family, and writing a
// family's default state stores the empty text in a standard build and the
// explicit letter in a custom (branded) client.
bool option2bool(const QString& key, const QString& value);
QString bool2option(const QString& key, bool value, bool customClient);

// Values that stand for the default choice of an option.
QString defaultOptionYes(bool customClient);
QString defaultOptionNo(bool customClient);
QString defaultOptionLang(bool customClient);
QString defaultOptionTheme(bool customClient);
QString defaultOptionApproveMode(bool customClient);
QString defaultOptionAccessMode(bool customClient);
QString defaultOptionWhitelist(bool customClient);

} // namespace app
