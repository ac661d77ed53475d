/*
 * Looks up texts through the platform binding in the current locale and passes on the core's
 * language event as a signal. The free functions fetch the engine's Translation and forward to it,
 * and translateMessage sends its pieces back through translate.
 */
#include "models/shell/translation.h"

#include "engine/engine.h"
#include "models/platform/native_model.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/msgbox_rules.h"
#include "models/shell/window_role.h"
#include "models/base/future_coroutine.h"

#include <QPointer>

namespace app {

Translation::Translation(engine::Engine& engine)
    : platform_(engine.registry().get<PlatformFFI>()), role_(engine.registry().get<WindowRole>())
{
}

Translation::~Translation() = default;

void Translation::registerEventHandlers()
{
    if (role_.isMainWindow()) {
        return;
    }
    // Lets a late event find a null pointer instead of a destroyed object.
    QPointer<Translation> self(this);
    platform_.registerEventHandler(QStringLiteral("language"), QStringLiteral("language"), [self](const QVariantMap&) {
        if (self) {
            emit self->reloadAllRequested();
        }
        return coro::ready();
    });
}

QString Translation::translate(const QString& text)
{
    if (!platform_.hasBinding()) {
        return text;
    }
    const QString locale = localeName();
    PlatformFFI& platform = platform_;
    // The lookup holds references to locals, so it must not outlive this call. The locale is read
    // once, so all pieces of one text use the same one.
    return translateText(text,
                         [&platform, &locale](const QString& piece) { return platform.translate(piece, locale); });
}

QString Translation::translateMessage(const QString& text)
{
    return translateMessageText(text, [this](const QString& piece) { return translate(piece); });
}

QString translate(engine::Engine& engine, const QString& text)
{
    return engine.registry().get<Translation>().translate(text);
}

QString translateMessage(engine::Engine& engine, const QString& text)
{
    return engine.registry().get<Translation>().translateMessage(text);
}

} // namespace app
