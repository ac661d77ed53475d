/*
 * Checks the field types of incoming event maps and turns a well-formed register_ui_entry request
 * into a builder function handed to PluginUiManager. The event itself creates no widget here; the
 * builder does that when it is called with a parent. The callback given to PlatformFFI looks the
 * handler up in the engine's registry for each event, so it keeps no pointer to the handler.
 */
#include "widgets/plugin/native_ui_handler.h"

#include "widgets/base/plain_text.h"
#include "engine/engine.h"
#include "models/base/future_coroutine.h"
#include "models/base/log_categories.h"
#include "models/platform/platform_ffi.h"
#include "widgets/plugin/plugin_ui_manager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStyle>
#include <QToolButton>

namespace app {
namespace {

// Goes by the stored type, not by what QVariant could convert: the string "7", a bool and the
// invalid variant of a missing key are refused.
bool isInteger(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    // A whole number may arrive as a double. The cast cuts the fraction, so 3.0 equals its cast
    // and passes, while 3.5 becomes 3 and fails.
    case QMetaType::Double: {
        const double d = v.toDouble();
        return d == static_cast<double>(static_cast<long long>(d));
    }
    default:
        return false;
    }
}

// A missing optional key is fine; a present one must have its type.
bool optionalInteger(const QVariantMap& e, const char* key)
{
    return !e.contains(QLatin1String(key)) || isInteger(e.value(QLatin1String(key)));
}

// The match is exact: a number under the key is refused although QVariant could turn it into text.
bool optionalText(const QVariantMap& e, const char* key)
{
    return !e.contains(QLatin1String(key)) || e.value(QLatin1String(key)).typeId() == QMetaType::QString;
}

void dropped(const char* why)
{
    qCWarning(lcShell).noquote() << QStringLiteral("native_ui dropped: ") + QLatin1String(why);
}

} // namespace

void NativeUiHandler::registerEventHandler(engine::Engine& engine)
{
    // Held weakly, so the callback does not keep the engine alive. Once the engine is destroyed
    // the pointer reads null, and the event is skipped but still answered with a ready result.
    QPointer<engine::Engine> alive(&engine);
    engine.registry().get<PlatformFFI>().registerEventHandler(
        QStringLiteral("native_ui"), QStringLiteral("native_ui"), [alive](const QVariantMap& event) {
            if (alive) {
                alive->registry().get<NativeUiHandler>().onEvent(event);
            }
            return coro::ready();
        });
}

bool NativeUiHandler::onEvent(const QVariantMap& event)
{
    if (event.value(QStringLiteral("name")).toString() != QLatin1String("native_ui")) {
        return false;
    }
    const QString action = event.value(QStringLiteral("action")).toString();
    if (action == QLatin1String("select_peers")) {
        // "cb" is required without a separate test for its presence, since a missing key yields an
        // invalid variant. The check decides only whether a warning is logged.
        if (!isInteger(event.value(QStringLiteral("cb"))) || !optionalInteger(event, "user_data")) {
            dropped("select_peers without an integer \"cb\" or \"user_data\"");
        }
        // No peer selection is offered, so nothing is answered.
        return true;
    }
    if (action == QLatin1String("register_ui_entry")) {
        if (!isInteger(event.value(QStringLiteral("on_tap_cb"))) || !optionalInteger(event, "user_data") ||
            !optionalText(event, "title")) {
            dropped("register_ui_entry with a wrong \"on_tap_cb\", \"user_data\" or \"title\"");
            return true;
        }
        // A missing title has passed the check above and becomes an empty string here, so the
        // entry is still registered.
        const QString title = event.value(QStringLiteral("title")).toString();
        // The builder captures the title by value because it may run after this function's locals
        // are gone.
        engine_.registry().get<PluginUiManager>().registerEntry(
            title, [title](QWidget* parent) { return buildEntry(title, parent); });
        return true;
    }
    return false;
}

QWidget* NativeUiHandler::buildEntry(const QString& title, QWidget* parent)
{
    // The label and the chevron are children of the button, so deleting the entry frees them too.
    auto* entry = new QToolButton(parent);
    entry->setObjectName(QStringLiteral("pluginEntry"));
    entry->setAutoRaise(true);
    entry->setFixedHeight(25);
    entry->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(entry);
    row->setContentsMargins(4, 0, 4, 0);
    // The plugin's words: shown as it sent them.
    auto* text = plainLabel(title, entry);
    text->setObjectName(QStringLiteral("pluginEntryTitle"));
    row->addWidget(text, 1);
    auto* chevron = new QLabel(entry);
    chevron->setPixmap(entry->style()->standardIcon(QStyle::SP_ArrowRight).pixmap(12, 12));
    row->addWidget(chevron);
    return entry;
}

} // namespace app
