/*
 * Builds the texts and the fraction shown for a job row from the fields of JobProgress, without
 * changing them. getStatus takes its state word from display, which looks at err before it falls
 * back to jobStateDisplay, so a skipped or cancelled transfer reads differently from a finished
 * one although its state is done too. State words go through the optional translator; counts,
 * sizes and the word "files" are appended as they are.
 */
#include "models/files/file_jobs.h"

#include "models/shell/formats.h"

#include <algorithm>

namespace app {
namespace {

QString tr(const Translate& translate, const char* text)
{
    const QString t = QString::fromLatin1(text);
    return translate ? translate(t) : t;
}

} // namespace

QString jobStateDisplay(JobState state, const Translate& translate)
{
    switch (state) {
    case JobState::none:
        return tr(translate, "Waiting");
    case JobState::inProgress:
        return tr(translate, "Transfer file");
    case JobState::done:
        return tr(translate, "Finished");
    case JobState::error:
        return tr(translate, "Error");
    case JobState::paused:
        return {};
    }
    return {};
}

QString JobProgress::display(const Translate& translate) const
{
    if (type == JobType::transfer && state == JobState::done && err == QLatin1String("skipped")) {
        return tr(translate, "Skipped");
    }
    if ((type == JobType::deleteFile || type == JobType::transfer) && err == QLatin1String("cancel")) {
        return tr(translate, "Cancel");
    }
    return jobStateDisplay(state, translate);
}

QString JobProgress::getStatus(const Translate& translate) const
{
    // A transfer cancelled as a whole (its overwrite question answered with
    // Cancel) ends, but it did not copy everything: it counts the files
    // before the one it stopped at and the bytes it had copied.
    const bool cancelled = type == JobType::transfer && state == JobState::done && err == QLatin1String("cancel");
    if (cancelled) {
        // fileNum is zero-based, so the index of the file it stopped at is also the number of
        // files before it: index 3 of 10 gives "3/10 files". The clamp keeps an index outside the
        // job within 0 and numEntries.
        const qint64 copied = std::clamp(fileNum, qint64(0), numEntries);
        QString out = display(translate) + QStringLiteral(", %1/%2 files").arg(copied).arg(numEntries);
        if (totalSize >= 1) {
            out += QStringLiteral(", ") + readableFileSize(static_cast<double>(std::max(finishedSize, qint64(0))))
                + QStringLiteral(" / ") + readableFileSize(static_cast<double>(totalSize));
        }
        return out;
    }
    const bool isDone = state == JobState::done;
    // Once progress is reported, the file being worked on counts: fileNum 2 of 10 shows "3/10".
    // The cap below keeps a fileNum of 10 from showing "11/10".
    const qint64 shownFile = progressReported ? fileNum + 1 : fileNum;
    const qint64 shown = isDone ? numEntries : std::min(shownFile, numEntries);
    const qint64 finished = isDone ? totalSize : finishedSize;
    const QString files = QStringLiteral("%1/%2 files").arg(shown).arg(numEntries);
    const QString total = totalSize >= 1 ? readableFileSize(static_cast<double>(totalSize)) : QString();
    const QString progress = finished >= 1 && totalSize >= 1
        ? readableFileSize(static_cast<double>(finished)) + QStringLiteral(" / ") + total
        : QString();
    const QString text = display(translate);

    QString out;
    switch (type) {
    case JobType::deleteFile:
        return text;
    case JobType::deleteDir:
        if (isDone || state == JobState::error) {
            out = text;
        }
        out += (out.isEmpty() ? QString() : QStringLiteral(" ")) + files;
        if (!total.isEmpty()) {
            out += QStringLiteral(", ") + total;
        }
        return out;
    case JobType::transfer:
        // A waiting or running transfer leaves out the state word. Waiting shows the bare total
        // after the count, while running shows copied and total bytes together, and no size at all
        // until the first byte is counted.
        if (state != JobState::inProgress && state != JobState::none) {
            out = text;
        }
        out += (out.isEmpty() ? QString() : QStringLiteral(", ")) + files;
        if (state != JobState::inProgress && !total.isEmpty()) {
            out += QStringLiteral(", ") + total;
        }
        if (state == JobState::inProgress && !progress.isEmpty()) {
            out += QStringLiteral(", ") + progress;
        }
        return out;
    }
    return out;
}

double JobProgress::fraction() const
{
    // An unknown or empty total would divide by zero.
    if (totalSize <= 0) {
        return 0;
    }
    return std::clamp(static_cast<double>(finishedSize) / static_cast<double>(totalSize), 0.0, 1.0);
}

} // namespace app
