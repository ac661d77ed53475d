#pragma once

namespace common {
} // namespace common
