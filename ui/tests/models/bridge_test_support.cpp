/*
 * Builds wire messages on the heap for tests, releases them again, and records what Qt logs. Each
 * builder gets its node from one zeroing helper and fills in the matching union member, while
 * freeTree uses the kind to decide what else to delete, so kind and value must stay in step. The
 * capture works through state shared by the whole process: constructing a PrintCapture empties the
 * lines and installs the handler, destroying it puts the previous one back, so two captures must
 * not overlap.
 */
#include "bridge_test_support.h"

#include "test_support/qt_wait.h"

#include <QMutex>
#include <QMutexLocker>

#include <cstring>

namespace bridge_test {
namespace {

QMutex g_printMutex;
QStringList g_lines;
QtMessageHandler g_previous = nullptr;

// Records messages of every type but forwards only those above debug level. The lock ends before
// the forward because QMutex is not recursive: a previous handler that read the lines would
// otherwise deadlock.
void capture(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        QMutexLocker lock(&g_printMutex);
        g_lines << message;
    }
    if (type != QtDebugMsg && g_previous) {
        g_previous(type, context, message);
    }
}

PelloraWireObject* make(int32_t kind)
{
    // The braces zero the whole object, so a null message has no stray value.
    auto* o = new PelloraWireObject{};
    o->kind = kind;
    return o;
}

} // namespace

PelloraWireObject* null()
{
    return make(PelloraWireKind_Null);
}

PelloraWireObject* boolean(bool v)
{
    auto* o = make(PelloraWireKind_Bool);
    o->value.as_bool = v;
    return o;
}

PelloraWireObject* integer(int64_t v)
{
    auto* o = make(PelloraWireKind_Int64);
    o->value.as_int64 = v;
    return o;
}

PelloraWireObject* text(const std::string& v)
{
    auto* o = make(PelloraWireKind_String);
    // One extra byte holds the terminator, which length leaves out: "ab" takes 3 bytes and reports
    // 2.
    char* copy = new char[v.size() + 1];
    std::memcpy(copy, v.c_str(), v.size() + 1);
    o->value.as_string.ptr = copy;
    o->value.as_string.length = static_cast<int64_t>(v.size());
    return o;
}

// The list takes over its items, since freeTree deletes them with it. Putting one node into two
// lists would free it twice.
PelloraWireObject* list(std::vector<PelloraWireObject*> items)
{
    auto* o = make(PelloraWireKind_List);
    auto** array = new PelloraWireObject*[items.size() + 1];
    for (size_t i = 0; i < items.size(); ++i) {
        array[i] = items[i];
    }
    o->value.as_list.items = array;
    o->value.as_list.length = static_cast<int64_t>(items.size());
    return o;
}

void freeTree(PelloraWireObject* o)
{
    if (!o) {
        return;
    }
    if (o->kind == PelloraWireKind_String) {
        delete[] o->value.as_string.ptr;
    } else if (o->kind == PelloraWireKind_List) {
        // Children go first, while the array that points to them still exists.
        for (int64_t i = 0; i < o->value.as_list.length; ++i) {
            freeTree(o->value.as_list.items[i]);
        }
        delete[] o->value.as_list.items;
    }
    delete o;
}

bool spinUntil(const std::function<bool()>& done, int timeoutMs)
{
    return test_support::waitUntil(done, timeoutMs);
}

PrintCapture::PrintCapture()
{
    QMutexLocker lock(&g_printMutex);
    g_lines.clear();
    g_previous = qInstallMessageHandler(capture);
}

PrintCapture::~PrintCapture()
{
    qInstallMessageHandler(g_previous);
}

QStringList PrintCapture::lines() const
{
    QMutexLocker lock(&g_printMutex);
    return g_lines;
}

bool PrintCapture::contains(const QString& part) const
{
    for (const QString& line : lines()) {
        if (line.contains(part)) {
            return true;
        }
    }
    return false;
}

} // namespace bridge_test
