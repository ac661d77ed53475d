#pragma once

// Helpers for tests of the core bridge: message trees as the core builds
// them, stand-ins for exports, a bounded wait on the engine's loop, and a
// capture of debug prints.

#include "test_support/qt_helpers.h"
#include "core/wire_abi.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFuture>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

namespace bridge_test {

// Message trees; free with freeTree.
PelloraWireObject* null();
PelloraWireObject* boolean(bool v);
PelloraWireObject* integer(int64_t v);
PelloraWireObject* text(const std::string& v);
PelloraWireObject* list(std::vector<PelloraWireObject*> items);
void freeTree(PelloraWireObject* o);

// What a symbol lookup hands out in place of the core's export `real`.
// It compiles only when the stand-in has exactly the export's signature.
template <class Fn>
void* standInFor(Fn* /*real*/, Fn* standIn)
{
    return reinterpret_cast<void*>(standIn);
}

// Runs the loop until `done` holds or the deadline passes.
bool spinUntil(const std::function<bool()>& done, int timeoutMs = 5000);

using test_support::waitFor;

// Collects the debug print while alive.
class PrintCapture {
public:
    PrintCapture();
    ~PrintCapture();
    QStringList lines() const;
    bool contains(const QString& part) const;
};

} // namespace bridge_test
