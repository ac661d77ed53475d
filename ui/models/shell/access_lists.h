#pragma once

// The two lists that decide who may connect: the IP whitelist (core option
// "whitelist", entries joined by ",") and the trusted devices.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QJsonObject;

namespace app {

// The whitelist field takes no more than this, so checking stays linear.
inline constexpr int kMaxWhitelistTextLength = 64 * 1024;

// An IPv4 address without leading zeros and an optional prefix 1..32, or an
// IPv6 address (hex groups and colons only) with an optional prefix 1..128.
bool isValidWhitelistEntry(const QString& entry);

struct WhitelistCheck {
    // What to store when every entry is valid.
    std::optional<QString> value;
    // Otherwise the first invalid entry (possibly empty).
    QString invalidEntry;
};
// Splits at runs of blanks, line breaks, commas and semicolons; an empty
// text stores the default (the empty text, or "," in a custom client).
WhitelistCheck checkWhitelistText(const QString& text, bool customClient);
// The stored value as the field shows it: one entry per line.
QString whitelistFieldText(const QString& stored, bool customClient);
bool whitelistNotEmpty(const QString& stored);

// One trusted device as the core reports it.
struct TrustedDevice {
    QByteArray hwid;
    qint64 time = 0; // ms since 1970, when it was trusted
    QString id;
    QString name;
    QString platform;

    static constexpr qint64 kTrustMs = 90LL * 24 * 3600 * 1000;

    // Throws std::runtime_error for a missing key or a value of another type.
    static TrustedDevice fromJson(const QJsonObject& object);
    // Whole days left of the 90, rounded half up; "0" once past.
    QString daysRemaining(qint64 nowMs) const;
    bool operator==(const TrustedDevice&) const = default;
};

struct TrustedDeviceList {
    QList<TrustedDevice> devices; // newest first
    QString error;                // why reading stopped early; empty when it did not
};
// The devices read before anything failed, newest first.
TrustedDeviceList parseTrustedDevices(const QString& json);

// The selection of the trusted-device dialog.
class TrustedDeviceSelection {
public:
    explicit TrustedDeviceSelection(QList<TrustedDevice> devices) : devices_(std::move(devices)) {}

    const QList<TrustedDevice>& devices() const { return devices_; }
    const QList<QByteArray>& selected() const { return selected_; }
    bool isSelected(const QByteArray& hwid) const { return selected_.contains(hwid); }
    bool selectAll() const;

    void setRow(const QByteArray& hwid, bool ticked);
    void setAll(bool ticked);

    // What deleting the selection asks of the core.
    struct Deletion {
        bool clearAll = false;
        QString removeJson; // [[bytes], ...] in selection order, when not clearAll
    };
    std::optional<Deletion> deletion() const;
    // The deletion went through: the list drops the selected devices.
    void applyDeletion();

private:
    QList<TrustedDevice> devices_;
    QList<QByteArray> selected_;
};

} // namespace app
