#pragma once

#include "engine/codec.h"
#include "engine/method_channel.h"

#include <QHash>
#include <QRect>
#include <QVariantMap>

#include <functional>

class QScreen;
class QWidget;

namespace engine {

class PluginRegistrar;

// Shared pieces of the plugins: a method table and conversions.
using MethodTable = QHash<QString, std::function<void(const QVariant& arguments, const MethodResult& result)>>;

// Installs `table` as the handler of `channel`; methods not in it answer not-implemented.
void serveMethods(BinaryMessenger& messenger, const QString& channel, MethodTable table);

// The top-level window that shows the registrar's engine, or null.
QWidget* windowOf(const PluginRegistrar& registrar);

QVariantMap rectToMap(const QRect& rect);
QVariantMap screenToMap(const QScreen* screen);

} // namespace engine
