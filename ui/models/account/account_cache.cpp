#include "models/account/account_cache.h"

#include "engine/engine.h"
#include "bridge/pellora_impl.h"
#include "models/base/log_categories.h"
#include "models/account/ab_model.h"
#include "models/base/async_util.h"
#include "models/account/group_model.h"
#include "models/platform/platform_ffi.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QPromise>

#include <memory>

namespace app {

QString accessTokenDigest(const QString& token)
{
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QFuture<void> loadAccountCache(engine::Engine& engine, std::function<QFuture<QString>(bridge::PelloraImpl&)> load,
                               std::function<bool()> stillWanted, std::function<void(const QJsonObject&)> apply,
                               std::function<void(const QString&)> failed, const QString& logPrefix)
{
    auto fail = [failed, logPrefix](const QString& text) {
        qCWarning(lcAccount).noquote() << logPrefix + text;
        failed(text);
    };
    QString token;
    QFuture<QString> text;
    try {
        auto& core = engine.registry().get<PlatformFFI>().ffiBind();
        token = core.mainGetLocalOption(QStringLiteral("access_token"));
        if (token.isEmpty()) {
            return model_async::ready();
        }
        text = load(core);
    } catch (...) {
        fail(model_async::errorText(std::current_exception()));
        return model_async::ready();
    }
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    model_async::whenFinished(text, [promise, token, stillWanted, apply, fail](QFuture<QString> f,
                                                                             std::exception_ptr error) {
        if (error) {
            fail(model_async::errorText(error));
        } else if (!stillWanted || stillWanted()) {
            const QString cache = f.result();
            QJsonParseError parseError{};
            const QJsonDocument doc = QJsonDocument::fromJson(cache.toUtf8(), &parseError);
            if (!cache.isEmpty() && parseError.error != QJsonParseError::NoError) {
                fail(parseError.errorString());
            } else if (doc.isObject() &&
                       doc.object().value(QStringLiteral("access_token")) == QJsonValue(accessTokenDigest(token))) {
                apply(doc.object());
            }
        }
        promise->finish();
    });
    return promise->future();
}

QFuture<void> loadAddressBookAndGroupCaches(engine::Engine& engine)
{
    QList<QFuture<void>> both{engine.registry().get<AbModel>().loadCache(),
                              engine.registry().get<GroupModel>().loadCache()};
    return QtFuture::whenAll(both.begin(), both.end()).then([](const QList<QFuture<void>>&) {});
}

} // namespace app
