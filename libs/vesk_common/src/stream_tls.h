#pragma once

// TLS client set-up shared by the HTTPS proxy route and "wss" connections:
// the system's CA store (SSL_CERT_FILE and SSL_CERT_DIR are honoured), peer
// verification against the host, and SNI for names only.

#include "vesk_common/result.h"

#include <boost/asio/ssl/context.hpp>

#include <string>

typedef struct ssl_st SSL;

namespace vesk_common::detail {

boost::asio::ssl::context make_tls_client_context();

// Verifies the peer against `host` (a name or an IP literal, without
// brackets) and sends SNI unless `host` is an IP literal.
Result<void> prepare_tls_peer(SSL* ssl, const std::string& host);

bool is_ip_literal(const std::string& host);

void log_line(const char* target, int level, const std::string& message);

} // namespace vesk_common::detail

#include "vesk_common/stream.h"

#include <functional>
#include <memory>

namespace vesk_common::detail {

// TLS client handshake over a connected socket; the result is a stream that
// carries everything inside the TLS connection. `cancel` is pointed at the
// pending wait so a deadline can abort the handshake.
boost::asio::awaitable<Result<std::unique_ptr<ByteStream>>> tls_client_handshake(
    boost::asio::ip::tcp::socket socket, std::string host, std::shared_ptr<std::function<void()>> cancel);

} // namespace vesk_common::detail
