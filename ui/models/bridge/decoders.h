#pragma once

#include "bridge/event_to_ui.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace bridge {

struct WireValue;

// One decoder per result word of the API table; each checks the value's kind
// and throws DecodeError when it does not match.
QString decodeText(const WireValue& v);
std::optional<QString> decodeOptText(const WireValue& v);
bool decodeBool(const WireValue& v);
std::optional<bool> decodeOptBool(const WireValue& v);
qint32 decodeI32(const WireValue& v);
std::optional<qint32> decodeOptI32(const WireValue& v);
qint64 decodeI64(const WireValue& v);
quint64 decodeUsize(const WireValue& v);
double decodeF64(const WireValue& v);
QStringList decodeTextList(const WireValue& v);
std::optional<QList<qint32>> decodeOptI32List(const WireValue& v);
void decodeVoid(const WireValue& v);
EventToUI decodeEventToUI(const WireValue& v);

} // namespace bridge
