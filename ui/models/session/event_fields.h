#pragma once

// Reading the fields of a session event: texts as the peer sends them.

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <stdexcept>
#include <string>

namespace app::event_fields {

inline QString text(const QVariantMap& event, const char* key)
{
    return event.value(QLatin1String(key)).toString();
}

inline bool isTrue(const QVariantMap& event, const char* key)
{
    return text(event, key) == QLatin1String("true");
}

// A key the handler cannot do without.
inline QString requireText(const QVariantMap& event, const char* key)
{
    const QVariant v = event.value(QLatin1String(key));
    if (v.typeId() != QMetaType::QString) {
        throw std::runtime_error(std::string("\"") + key + "\" is missing or no text");
    }
    return v.toString();
}

inline int parseIntText(const QString& value, int fallback, bool* ok = nullptr)
{
    bool parsed = false;
    const int n = value.trimmed().toInt(&parsed);
    if (ok) {
        *ok = parsed;
    }
    return parsed ? n : fallback;
}

} // namespace app::event_fields
