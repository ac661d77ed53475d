#pragma once

#include <QList>
#include <QString>

namespace app {

// The rows of the Network card, separators included.
enum class NetworkRow { server, separator, proxy, websocket };

// Empty when every row is hidden: the card is left out.
QList<NetworkRow> networkRows(bool hideServer, bool hideProxy, bool hideWebsocket);

// What of a proxy server text is tested: the part after a leading scheme
// ("socks5://host:port" gives "host:port"), up to a second "://".
QString proxyServerToTest(const QString& server);

} // namespace app
