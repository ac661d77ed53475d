// One message added to a chat of 10,000 and the list repainted, against a
// plain QListView over a QStringListModel of the same texts, in the same
// run. The goal: the chat's median at most 1.5 times the baseline's.

#include "widgets/session/chat_page.h"
#include "models/session/chat_model.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <QStringListModel>

namespace {

// Times adding one message to a long list that is already on screen, painting included. Each
// benchmark fills its list, shows it at 400 by 490 and paints it once before the timed loop, so
// the first layout is not counted. Each pass then adds one text and repaints the viewport, so the
// lists grow slightly past the starting size.
constexpr int kMessages = 10000;

QString textOf(int i)
{
    return QStringLiteral("message %1 with a few words in it").arg(i);
}

void repaint(QWidget& w)
{
    // repaint() paints at once where update() would only queue a paint; the events handled next
    // bring in posted work, so it counts in the same pass.
    w.repaint();
    QApplication::processEvents();
}

void BM_ChatAddOne_Of10000(benchmark::State& state)
{
    app::ChatModel chat(nullptr);
    const app::MessageKey key(QStringLiteral("peer"), 1);
    const app::ChatUser other{QStringLiteral("peer"), QStringLiteral("Peer")};
    const QDateTime at = QDateTime::currentDateTime();
    for (int i = 0; i < kMessages; ++i) {
        chat.insertMessage(key, app::ChatMessage{textOf(i), i % 2 ? chat.ownUser() : other, at});
    }
    chat.changeCurrentKey(key);
    app::ChatPage page(chat, std::nullopt);
    page.resize(400, 490);
    page.show();
    repaint(*page.list()->viewport());
    // Numbering carries on from the filled list: the first added text is "message 10000".
    int n = kMessages;
    for (auto _ : state) {
        chat.insertMessage(key, app::ChatMessage{textOf(n++), other, at});
        chat.notifyListeners();
        repaint(*page.list()->viewport());
    }
}
BENCHMARK(BM_ChatAddOne_Of10000)->Unit(benchmark::kMicrosecond);

void BM_ChatAddOne_BaselineStringList(benchmark::State& state)
{
    QStringList texts;
    for (int i = 0; i < kMessages; ++i) {
        texts << textOf(i);
    }
    QStringListModel model(texts);
    QListView list;
    list.setModel(&model);
    list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list.resize(400, 490);
    list.show();
    repaint(*list.viewport());
    int n = kMessages;
    for (auto _ : state) {
        const int row = model.rowCount();
        // The row is inserted empty and then given its text, so the view hears of two model
        // changes per message.
        model.insertRows(row, 1);
        model.setData(model.index(row), textOf(n++));
        // Brings the new row into view, so that the repaint has to draw it.
        list.scrollToBottom();
        repaint(*list.viewport());
    }
}
BENCHMARK(BM_ChatAddOne_BaselineStringList)->Unit(benchmark::kMicrosecond);

} // namespace
