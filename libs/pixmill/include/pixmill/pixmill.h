#pragma once

namespace pixmill {
} // namespace pixmill
