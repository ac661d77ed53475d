#pragma once

namespace local_ipc_endpoint {
} // namespace local_ipc_endpoint
