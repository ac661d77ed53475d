#pragma once

#include <QFuture>
#include <QJsonObject>
#include <QString>

#include <functional>

namespace bridge {
class PelloraImpl;
}
namespace engine {
class Engine;
}

namespace app {

// Lowercase hex SHA-256 of the token: the caches name their account by it,
// never by the token itself.
QString accessTokenDigest(const QString& token);

// Loads one account cache of the window: reads the signed-in token, asks the
// core for the stored text through `load`, and hands a cache that decodes and
// was written for that token to `apply`, unless `stillWanted` (asked once the
// text is in) says a pull that started meanwhile has fresher data. Without a
// token nothing is asked. Completes when done and never fails (it is canceled
// when the window goes first); a failure is
// printed after `logPrefix` and handed to `failed`.
QFuture<void> loadAccountCache(engine::Engine& engine, std::function<QFuture<QString>(bridge::PelloraImpl&)> load,
                               std::function<bool()> stillWanted, std::function<void(const QJsonObject&)> apply,
                               std::function<void(const QString&)> failed, QString logPrefix);

// Starts both cache loads of the window (address book and device groups) and
// completes when both have; neither can fail it.
QFuture<void> loadAddressBookAndGroupCaches(engine::Engine& engine);

} // namespace app
