/*
 * Builds a Settings whose three callbacks query the config module each time they are invoked, so
 * nothing is read during construction.
 */
#include "vesk_common/config.h"
#include "vesk_common/socket_client.h"

namespace vesk_common::socket_client {

Settings store_settings()
{
    Settings settings;
    settings.read_option = [](const std::string& key) { return config::read_option(key); };
    settings.rendezvous_server = [] { return config::Config::get_rendezvous_server(); };
    settings.socks = [] { return config::Config::get_socks(); };
    return settings;
}

} // namespace vesk_common::socket_client
