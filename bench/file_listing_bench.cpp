// A peer's listing of 100,000 entries as a pane shows it (parse, paths,
// sort by name, then each row's modified and size texts) against parsing
// the same JSON text alone, measured in the same run.

#include "widgets/files/file_manager_view.h"
#include "models/files/file_records.h"
#include "models/shell/formats.h"

#include <benchmark/benchmark.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Times turning one large JSON listing into sorted rows with their display texts. The text is
// built once and shared, so both benchmarks parse the same bytes. The first stops after the parse;
// the second goes on to format and sort by name, then makes two texts for each entry.
constexpr int kEntries = 100000;

const QByteArray& listing()
{
    static const QByteArray text = [] {
        QJsonArray entries;
        for (int i = 0; i < kEntries; ++i) {
            // Every tenth entry has type 1 and the rest type 4. As 7919 shares no factor with
            // 100000, each name occurs once but out of order, which gives the sort real work:
            // entry 13 is file-2947.dat. The largest product, 791892081, still fits an int.
            entries.append(QJsonObject{{QStringLiteral("entry_type"), i % 10 ? 4 : 1},
                                       {QStringLiteral("name"), QStringLiteral("file-%1.dat").arg(i * 7919 % kEntries)},
                                       {QStringLiteral("modified_time"), 1700000000 + i},
                                       {QStringLiteral("size"), static_cast<qint64>(i) * 1031}});
        }
        return QJsonDocument(QJsonObject{{QStringLiteral("id"), 0},
                                         {QStringLiteral("path"), QStringLiteral("/data")},
                                         {QStringLiteral("entries"), entries}})
            .toJson(QJsonDocument::Compact);
    }();
    return text;
}

void BM_Listing_ParseOnly(benchmark::State& state)
{
    for (auto _ : state) {
        const QJsonDocument doc = QJsonDocument::fromJson(listing());
        benchmark::DoNotOptimize(doc.object().size());
    }
}

void BM_Listing_ParseFormatSort(benchmark::State& state)
{
    for (auto _ : state) {
        std::optional<app::FileDirectory> dir = app::FileDirectory::fromJson(listing());
        dir->format(false, app::SortBy::name);
        // Adding up the lengths uses every text, so the compiler cannot drop the formatting.
        qsizetype chars = 0;
        for (const app::EntryPtr& e : dir->entries) {
            chars += app::FileListModel::formatModified(*e).size();
            chars += app::readableFileSize(static_cast<double>(e->size)).size();
        }
        benchmark::DoNotOptimize(chars);
    }
}

BENCHMARK(BM_Listing_ParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Listing_ParseFormatSort)->Unit(benchmark::kMillisecond);

} // namespace
