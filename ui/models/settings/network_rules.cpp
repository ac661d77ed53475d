/*
 * Decides which rows a network card shows and which part of a proxy address gets tested. Both
 * functions work from their arguments alone.
 */
#include "models/settings/network_rules.h"

#include <QStringList>

namespace app {

QList<NetworkRow> networkRows(bool hideServer, bool hideProxy, bool hideWebsocket)
{
    QList<NetworkRow> rows;
    if (!hideServer) {
        rows << NetworkRow::server;
        // A separator goes in only when a visible row follows: with just the websocket hidden, the
        // result is server, separator, proxy.
        if (!hideProxy || !hideWebsocket) {
            rows << NetworkRow::separator;
        }
    }
    if (!hideProxy) {
        rows << NetworkRow::proxy;
        if (!hideWebsocket) {
            rows << NetworkRow::separator;
        }
    }
    if (!hideWebsocket) {
        rows << NetworkRow::websocket;
    }
    return rows;
}

QString proxyServerToTest(const QString& server)
{
    const QString scheme = QStringLiteral("://");
    if (!server.contains(scheme)) {
        return server;
    }
    return server.split(scheme).value(1);
}

} // namespace app
