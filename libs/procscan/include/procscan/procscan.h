#pragma once

namespace procscan {
} // namespace procscan
