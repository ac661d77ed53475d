/*
 * Sets up verified TLS client connections and runs their handshake over a connected socket. A
 * context with the default trust store is built for each stream, the expected peer is set on the
 * SSL handle, and only then does the handshake start. On success the caller receives the encrypted
 * connection as an ordinary ByteStream; on failure the stream, and the socket with it, is
 * destroyed.
 */
#include "stream_tls.h"

#include "asio_byte_stream.h"

#include "vesk_common/logging.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

namespace vesk_common::detail {

namespace ssl = boost::asio::ssl;

ssl::context make_tls_client_context()
{
    ssl::context context(ssl::context::tls_client);
    boost::system::error_code ec;
    context.set_default_verify_paths(ec);
    context.set_verify_mode(ssl::verify_peer, ec);
    return context;
}

bool is_ip_literal(const std::string& host)
{
    boost::system::error_code ec;
    boost::asio::ip::make_address(host, ec);
    return !ec;
}

Result<void> prepare_tls_peer(SSL* ssl, const std::string& host)
{
    // The parameters still belong to `ssl` and must not be freed here.
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    // An IP literal is matched against the certificate's IP entries and returns before the SNI
    // call, since SNI carries host names only.
    if (is_ip_literal(host)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
            return Error{ErrorKind::InvalidInput, "invalid IP address for TLS: " + host};
        }
        return {};
    }
    // A pattern such as "w*.host" is refused, while a whole-label "*.host" can still match.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1) {
        return Error{ErrorKind::InvalidInput, "invalid host name for TLS: " + host};
    }
    if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) {
        return Error{ErrorKind::InvalidInput, "invalid server name for TLS: " + host};
    }
    return {};
}

void log_line(const char* target, int level, const std::string& message)
{
    log_message(target, level >= 4 ? LogLevel::Error : LogLevel::Info, message);
}

} // namespace vesk_common::detail

namespace vesk_common::detail {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// The context must outlive the stream made from it, so it sits in a base
// that is built first.
struct TlsContextHolder {
    ssl::context context_ = make_tls_client_context();
};

class TlsStream final : private TlsContextHolder, public AsioByteStream<ssl::stream<tcp::socket>> {
public:
    explicit TlsStream(tcp::socket socket) : AsioByteStream(std::move(socket), context_) {}

protected:
    // A peer that closes without a TLS close-notify has still finished.
    bool ended(const boost::system::error_code& ec) const override
    {
        return ec == asio::error::eof || ec == ssl::error::stream_truncated;
    }
};

} // namespace

asio::awaitable<Result<std::unique_ptr<ByteStream>>> tls_client_handshake(tcp::socket socket, std::string host,
                                                                          std::shared_ptr<std::function<void()>> cancel)
{
    auto tls = std::make_unique<TlsStream>(std::move(socket));
    // This has to come before the handshake, because the server name goes out in the first message
    // and the certificate is checked during the exchange.
    if (auto prepared = prepare_tls_peer(tls->stream().native_handle(), host); !prepared) {
        co_return prepared.error();
    }
    // The hook borrows the stream through a raw pointer, so it is replaced with an empty one once
    // the wait is over, before the stream is moved out or destroyed.
    auto* raw = tls.get();
    *cancel = [raw] { raw->cancel(); };
    boost::system::error_code ec;
    co_await tls->stream().async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    *cancel = [] {};
    // A rejected certificate and a cancelled wait both arrive here, and both are reported as Other
    // with only the text to distinguish them.
    if (ec) {
        co_return Error{ErrorKind::Other, ec.message()};
    }
    co_return std::unique_ptr<ByteStream>(std::move(tls));
}

} // namespace vesk_common::detail
