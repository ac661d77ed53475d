#pragma once

namespace ipc {
} // namespace ipc
