#pragma once

#include "core/wire_abi.h"

#include <QList>
#include <QString>

#include <vector>

namespace bridge {

// A message object of the core turned into a value of the user interface:
// null, bool, 64-bit integer, double, text, int32 array or list.
struct WireValue {
    enum class Kind { Null, Bool, Int, Double, Text, Int32Array, List };

    Kind kind = Kind::Null;
    bool boolean = false;
    qint64 integer = 0;
    double real = 0;
    QString text;
    QList<qint32> ints;
    std::vector<WireValue> list;

    static WireValue fromWire(const PelloraWireObject& object);
    static WireValue ofInt(qint64 v);
    static WireValue ofText(const QString& v);
    static WireValue ofList(std::vector<WireValue> v);

    // The text form used in error messages, e.g. "[3]" or "[0, hello]".
    QString toString() const;
};

} // namespace bridge
