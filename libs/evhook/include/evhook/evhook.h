#pragma once

namespace evhook {
} // namespace evhook
