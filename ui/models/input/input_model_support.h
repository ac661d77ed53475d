#pragma once

// What the input model's sources share.

#include "bridge/pellora_impl.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/session/canvas_model.h"
#include "models/session/cursor_model.h"
#include "models/session/ffi.h"
#include "models/platform/platform_ffi.h"

#include <cmath>
#include <optional>

namespace app::input_detail {

// Double-to-int steps check finiteness first: casting a NaN is undefined.
inline std::optional<int> truncated(double v)
{
    if (!std::isfinite(v) || v > 2147483647.0 || v < -2147483648.0) {
        return std::nullopt;
    }
    return int(std::trunc(v));
}

inline void log(const QString& line)
{
    qCDebug(lcSession).noquote() << line;
}

} // namespace app::input_detail
