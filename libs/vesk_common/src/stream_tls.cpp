#include "stream_tls.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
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
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (is_ip_literal(host)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
            return Error{ErrorKind::InvalidInput, "invalid IP address for TLS: " + host};
        }
        return {};
    }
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
    spdlog::default_logger_raw()->log(static_cast<spdlog::level::level_enum>(level), "[{}] {}", target,
                                      message);
}

} // namespace vesk_common::detail
