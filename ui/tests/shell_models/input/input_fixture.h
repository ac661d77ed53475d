#pragma once

// A session of the stand-in core with one display of the peer, a canvas
// whose view area is exactly that display at scale 1 (offsets 0), timers on
// a fake clock, and the input calls read back from the core's call log.

#include "models/session/canvas_model.h"
#include "models/input/input_model.h"
#include "models/state_model/state_global.h"
#include "tests/shell_models/session/session_fixture.h"
#include "core/stand_in.h"

#include <QJsonArray>

#include <string>

namespace app::input_test {

// Texts one per line, so a failure prints what was sent.
inline std::string lines(const QStringList& texts)
{
    return texts.join(QLatin1Char('\n')).toStdString();
}

using session_test::event;
using session_test::SessionTest;
using test_support::waitUntil;

// The canvas's view area starts 1 pixel right and 29 below the window's corner.
inline QPointF at(double x, double y)
{
    return {x + 1, y + 29};
}

class InputTest : public SessionTest {
protected:
    // The key tests read which keys were sent.
    core::TypingInCallLog typing_;
    std::unique_ptr<FFI> ready(const QString& platform = QStringLiteral("Linux"), int width = 640, int height = 360)
    {
        return readyWith(platform, QStringLiteral(R"([{"x":0,"y":0,"width":%1,"height":%2}])").arg(width).arg(height),
                         QStringLiteral("0"), QSizeF(width + 2, height + 30));
    }

    std::unique_ptr<FFI> readyWith(const QString& platform, const QString& displays, const QString& currentDisplay,
                                   QSizeF window)
    {
        auto ffi = session();
        ffi->canvasModel().setWindowGeometry(window, 1);
        ffi->inputModel().setTimers(timers_);
        send(*ffi, QVariantMap{{QStringLiteral("name"), QStringLiteral("peer_info")},
                               {QStringLiteral("version"), QStringLiteral("1.2.0")},
                               {QStringLiteral("username"), QStringLiteral("u")},
                               {QStringLiteral("hostname"), QStringLiteral("h")},
                               {QStringLiteral("platform"), platform},
                               {QStringLiteral("current_display"), currentDisplay},
                               {QStringLiteral("displays"), displays},
                               {QStringLiteral("features"), QStringLiteral("{}")},
                               {QStringLiteral("resolutions"), QStringLiteral("[]")}});
        EXPECT_TRUE(waitUntil([&] { return ffi->canvasModel().lastViewStyle().style == QLatin1String("original"); }));
        core::drainCoreTasks(5000);
        skip_ = int(test::calls().size());
        return ffi;
    }

    void useInputSource(FFI& ffi, const QString& source)
    {
        auto f = engine_.registry().get<StateGlobal>().setInputSource(ffi.sessionId(), source);
        ASSERT_TRUE(session_test::finished(f));
        core::drainCoreTasks(5000);
        skip_ = int(test::calls().size());
    }

    // The calls since ready(), as "fn" or "fn args".
    std::vector<QJsonObject> sent(const char* fn = nullptr)
    {
        core::drainCoreTasks(5000);
        const auto all = test::calls();
        std::vector<QJsonObject> out;
        for (std::size_t i = std::size_t(skip_); i < all.size(); ++i) {
            if (!fn || all[i].value(QStringLiteral("fn")).toString() == QLatin1String(fn)) {
                out.push_back(all[i]);
            }
        }
        return out;
    }
    // The messages of one sending function since ready().
    QStringList messages(const char* fn = "session_send_mouse")
    {
        QStringList out;
        for (const auto& call : sent(fn)) {
            out << session_test::argsOf(call).value(QStringLiteral("msg")).toString();
        }
        return out;
    }
    void forget()
    {
        core::drainCoreTasks(5000);
        skip_ = int(test::calls().size());
    }

    int skip_ = 0;
};

inline PointerEvent mouse(QPointF at, int buttons = 0)
{
    return {at, buttons, PointerKind::mouse};
}

inline QString move(int x, int y, const char* extra = "")
{
    return QStringLiteral(R"({"buttons":"","type":"","x":"%1","y":"%2"%3})").arg(x).arg(y).arg(QLatin1String(extra));
}

inline QString button(const char* name, const char* type, const char* extra = "")
{
    return QStringLiteral(R"({"buttons":"%1","type":"%2","x":"0","y":"0"%3})")
        .arg(QLatin1String(name), QLatin1String(type), QLatin1String(extra));
}

} // namespace app::input_test
