#pragma once

#include <QString>

#include <cmath>
#include <optional>

namespace app {

// The number a stored or received text holds (blanks around it allowed);
// none when it is no number or not a finite one, since an infinite or
// undefined place or size can never be shown.
inline std::optional<double> finiteNumber(const QString& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

} // namespace app
