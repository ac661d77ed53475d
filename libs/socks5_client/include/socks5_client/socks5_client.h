#pragma once

namespace socks5_client {
} // namespace socks5_client
