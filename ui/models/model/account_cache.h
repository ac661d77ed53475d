#pragma once

#include <QFuture>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

namespace engine {
class Engine;
}

namespace app {

// Lowercase hex SHA-256 of the token: the caches name their account by it,
// never by the token itself.
QString accessTokenDigest(const QString& token);

// Reads a stored account cache through `load` and answers its object when it
// decodes and was written for `token`; anything else counts as no cache.
// `stillWanted` is asked once the text is in: a pull that started meanwhile
// has fresher data. Failures are printed after `logPrefix`.
QFuture<std::optional<QJsonObject>> loadAccountCache(engine::Engine& engine, QFuture<QString> load,
                                                     const QString& token, std::function<bool()> stillWanted,
                                                     const QString& logPrefix);

// Starts both cache loads of the window (address book and device groups) and
// completes when both have; neither can fail it.
QFuture<void> loadAddressBookAndGroupCaches(engine::Engine& engine);

} // namespace app
