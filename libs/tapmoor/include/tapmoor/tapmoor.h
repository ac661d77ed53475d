#pragma once

namespace tapmoor {
} // namespace tapmoor
