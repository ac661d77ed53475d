/*
 * Stores what a session's events bring to the chat, file-transfer, terminal and file-log models,
 * and tells listeners about it. An event is appended before notifyListeners() runs, so a listener
 * that reads the list back finds the new entry. The plugin handlers at the end keep nothing: they
 * log, and one of them passes a decoded message box to the callback it was given.
 */
#include "models/model/neighbour_models.h"

#include "engine/engine.h"
#include "models/logging/log_categories.h"
#include "models/model/async_util.h"
#include "models/platform_model/platform_ffi.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace app {

void ChatModel::resetClientMode()
{
    // Messages of other connections stay, in their order. Listeners are told even when nothing was
    // removed.
    messages_.removeIf([](const Message& m) { return m.connectionId == clientModeID; });
    notifyListeners();
}

void ChatModel::close()
{
    showing_ = false;
    notifyListeners();
}

void ChatModel::receive(int id, const QString& text)
{
    messages_.append({id, text});
    notifyListeners();
}

void ChatModel::setVoiceCallStatus(VoiceCallStatus status)
{
    // Setting the current status again is silent, so listeners hear only of real changes.
    if (voiceCallStatus_ != status) {
        voiceCallStatus_ = status;
        notifyListeners();
    }
}

void JobController::keep(const QVariantMap& event)
{
    events_.append(event);
    notifyListeners();
}

QFuture<bool> JobController::jobDone(const QVariantMap& event)
{
    // Recorded before the future is made. That future is already finished, so its continuation
    // finds the event in events().
    keep(event);
    // A job into a folder changes the listing on both sides.
    return QtFuture::makeReadyFuture(true);
}

QFuture<void> FileModel::onReady()
{
    ready_ = true;
    notifyListeners();
    return model_async::ready();
}

void FileModel::keep(const QVariantMap& event)
{
    events_.append(event);
    notifyListeners();
}

void FileModel::refreshAll()
{
    ++refreshes_;
    notifyListeners();
}

int TerminalModel::getTerminalIdFromEvt(const QVariantMap& event)
{
    const QVariant id = event.value(QStringLiteral("terminal_id"));
    if (id.typeId() == QMetaType::QString) {
        bool ok = false;
        // The whole text must be a number: "12" gives 12, "12a" gives 0.
        const int n = id.toString().toInt(&ok);
        return ok ? n : 0;
    }
    if (id.typeId() == QMetaType::Double || id.typeId() == QMetaType::Int || id.typeId() == QMetaType::LongLong) {
        const double d = id.toDouble();
        // Only whole numbers pass: 3.0 gives 3, but 3.5 is cut to 3, no longer compares equal and
        // gives 0.
        return d == static_cast<int>(d) ? static_cast<int>(d) : 0;
    }
    return 0;
}

void TerminalModel::handleTerminalResponse(const QVariantMap& event)
{
    responses_.append(event);
    notifyListeners();
}

void TerminalModel::dispose()
{
    disposed_ = true;
}

void CmFileModel::onFileTransferLog(const QVariantMap& event)
{
    log_.append(event);
    notifyListeners();
}

void handlePluginManagerEvent(const QVariantMap& event)
{
    qCDebug(lcModels).noquote() << QStringLiteral("plugin_manager: ") + event.keys().join(QLatin1Char(','));
}

void handlePluginEvent(const QVariantMap& event, const std::function<void(const QVariantMap&)>& onMsgBox)
{
    QJsonParseError error{};
    // A missing "content" becomes an empty text, which does not parse and so ends in the warning
    // below.
    const QJsonDocument doc = QJsonDocument::fromJson(event.value(QStringLiteral("content")).toString().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        qCWarning(lcModels).noquote() << QStringLiteral("Failed to decode plugin event content: ") + error.errorString();
        return;
    }
    const QJsonObject content = doc.object();
    // Other types, and a message box without a callback, are dropped silently. A "c" that is not
    // an object reaches the callback as an empty map.
    if (content.value(QStringLiteral("t")).toString() == QLatin1String("MsgBox") && onMsgBox) {
        onMsgBox(content.value(QStringLiteral("c")).toObject().toVariantMap());
    }
}

void handlePluginReloading(const QVariantMap& event)
{
    qCDebug(lcModels).noquote() << QStringLiteral("plugin_reload: ") + event.value(QStringLiteral("id")).toString();
}

void handlePluginOption(const QVariantMap& event)
{
    qCDebug(lcModels).noquote() << QStringLiteral("plugin_option: ") + event.value(QStringLiteral("id")).toString();
}

} // namespace app
