#pragma once

// The stand-in core's call log, as the model tests read it.

#include "core/stand_in.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <vector>

namespace app::test {

// The calls as objects, optionally only one function's.
inline std::vector<QJsonObject> calls(const char* fn = nullptr)
{
    std::vector<QJsonObject> out;
    for (const auto& line : core::readCallLog()) {
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        if (!fn || o.value(QStringLiteral("fn")).toString() == QLatin1String(fn)) {
            out.push_back(o);
        }
    }
    return out;
}

} // namespace app::test
