#pragma once

// For test programs that link the window engine: one method call over a
// messenger, answered through the Qt event loop.

#include "engine/method_channel.h"
#include "test_support/qt_wait.h"

#include <optional>

namespace test_support {

// Invokes `method` on `channel` from this side of the messenger and runs the
// event loop until the answer is in (bounded); none when it never came.
inline std::optional<engine::MethodReply> callAndWait(engine::BinaryMessenger& messenger, const QString& channel,
                                                      const QString& method, const QVariant& args = {})
{
    std::optional<engine::MethodReply> got;
    engine::MethodChannel(messenger, channel).invokeMethod(method, args, [&](const engine::MethodReply& r) {
        got = r;
    });
    waitUntil([&] { return got.has_value(); });
    return got;
}

} // namespace test_support
