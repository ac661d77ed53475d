#pragma once

#include "models/shell/theme_values.h"

#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace app {

QString readableFileSize(double size);
// A ratio as a whole percentage, rounded half away from zero: 0.125 -> "13%".
QString percentText(double ratio);
QString formatDurationToTime(std::chrono::seconds duration);
QString toCapitalized(const QString& text);
QString nonBreaking(const QString& text);
QString getConnectionText(bool secure, bool direct, const QString& streamType,
                          const std::function<QString(const QString&)>& translate);
bool isPointInRect(const QPointF& point, const QRectF& rect);
// An enum value's name without its type: "system", "light", "dark".
QString toShortString(ThemeMode mode);
// "assets/<name>.svg" for a peer's platform name; empty for an empty name.
QString platformImageAsset(const QString& platform);
// The core's JSON list of printer names, less the application's own printer.
QStringList parsePrinterNames(const QString& json, const QString& appName, QString* error = nullptr);
// Whether input from the controlled side may block parts of the window,
// from "access-mode" and "allow-remote-config-modification".
bool canBeBlockedRule(const QString& accessMode, const QString& allowRemoteConfigModification);
// Recent remote input: less than 120 ms between the noted time and the core's mouse time.
bool recentlyMoved(qint64 notedMs, double mouseTimeMs);

} // namespace app
