#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace app {

// Who may do what on this computer: chosen on the Security page.
enum class AccessMode { custom, full, view };

// "full" and "view" are themselves; anything else is custom.
AccessMode accessModeOf(const QString& stored);
// What the permission rows show in a mode: all ticked, all clear, or their own.
std::optional<bool> permissionFakeValue(AccessMode mode);

// A drop-down's stored keys and their untranslated labels, in order.
struct KeyedChoices {
    QStringList keys;
    QStringList labels;
};

KeyedChoices accessModeChoices(bool customClient);
// The key the access box starts on; the first entry for custom.
QString accessModeInitialKey(AccessMode mode, bool customClient);

KeyedChoices approveModeChoices(bool customClient);
// The model's mode when it is one of the three keys, else the default (third) one.
QString approveModeInitialKey(const QString& approveMode, bool customClient);

// The verification methods: keys and labels.
KeyedChoices verificationMethodChoices();
// The one-time password's settings are off with the permanent password alone;
// the permanent password's button is off with the one-time password alone.
bool oneTimeSettingsEnabled(const QString& verificationMethod);
bool permanentPasswordEnabled(const QString& verificationMethod);

// A whole decimal number from 0 to 65535 without leading zeros.
bool isPortNumberText(const QString& text);

} // namespace app
