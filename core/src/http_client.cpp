/*
 * Hands requests to the network module, loading it on first use, and works out which proxy they
 * should take. If the module does not load, done gets the reason at once on the caller's thread.
 */
#include "http_client.h"

#include "net_module.h"
#include "service_link.h"
#include "store.h"

namespace core::http {

void send(Request request, std::optional<Proxy> proxy, int deadlineMs, std::function<void(Outcome)> done)
{
    std::string error;
    const net::Module* module = net::module(&error);
    if (!module) {
        done(Outcome(std::move(error)));
        return;
    }
    module->send(std::move(request), std::move(proxy), deadlineMs, std::move(done));
}

std::optional<Proxy> configuredProxy()
{
    // An answer from the service is final, even when it names no proxy; the local options count
    // only without one.
    if (auto remote = service::loadSocks()) {
        if (!*remote || (*remote)->proxy.empty()) {
            return std::nullopt;
        }
        return Proxy{(*remote)->proxy, (*remote)->username, (*remote)->password};
    }
    const std::string url = store::get(store::Section::Options, "proxy-url");
    if (url.empty()) {
        return std::nullopt;
    }
    return Proxy{url, store::get(store::Section::Options, "proxy-username"), store::secret("proxy-password")};
}

} // namespace core::http
