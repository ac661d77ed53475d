/*
 * Reads an account's stored cache and accepts it only if it was written for the given token, and
 * runs the two cache loads of a window side by side. Both functions return a future backed by a
 * promise that the continuations complete, and errors of the loads end there instead of reaching
 * the caller.
 */
#include "models/model/account_cache.h"

#include "engine/engine.h"
#include "models/model/ab_model.h"
#include "models/model/async_util.h"
#include "models/model/group_model.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QPromise>
#include <QtDebug>

#include <memory>

namespace app {

QString accessTokenDigest(const QString& token)
{
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QFuture<std::optional<QJsonObject>> loadAccountCache(engine::Engine&, QFuture<QString> load, const QString& token,
                                                     std::function<bool()> stillWanted, const QString& logPrefix)
{
    // Shared because QPromise cannot be copied, while the continuation that captures it is.
    auto promise = std::make_shared<QPromise<std::optional<QJsonObject>>>();
    promise->start();
    model_async::whenFinished(load, [promise, token, stillWanted, logPrefix](QFuture<QString> f,
                                                                             std::exception_ptr error) {
        std::optional<QJsonObject> cache;
        if (error) {
            qDebug().noquote() << logPrefix + model_async::errorText(error);
        } else if (!stillWanted || stillWanted()) {
            // Reached only without an error, so result() does not throw here. A missing
            // stillWanted counts as wanted.
            const QString text = f.result();
            QJsonParseError parseError{};
            const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parseError);
            // Empty text is the ordinary case of no cache: it fails to parse too, but is not
            // logged.
            if (!text.isEmpty() && parseError.error != QJsonParseError::NoError) {
                qDebug().noquote() << logPrefix + parseError.errorString();
            } else if (doc.isObject() &&
                       doc.object().value(QStringLiteral("access_token")) == QJsonValue(accessTokenDigest(token))) {
                cache = doc.object();
            }
        }
        // Each path ends here, so the future holds a result, nullopt if the cache was rejected,
        // before it finishes.
        promise->addResult(cache);
        promise->finish();
    });
    return promise->future();
}

QFuture<void> loadAddressBookAndGroupCaches(engine::Engine& engine)
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // Starts at 2 before either load is attached, because a load that has already finished may
    // call oneDone at once. The first call leaves 1, the second 0, which finishes the promise; a
    // load's error counts as done.
    auto pending = std::make_shared<int>(2);
    auto oneDone = [promise, pending](QFuture<void>, std::exception_ptr) {
        if (--*pending == 0) {
            promise->finish();
        }
    };
    model_async::whenFinished(AbModel::of(engine).loadCache(), oneDone);
    model_async::whenFinished(GroupModel::of(engine).loadCache(), oneDone);
    return promise->future();
}

} // namespace app
