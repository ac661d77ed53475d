#pragma once

#include <QString>

#include <functional>

namespace app {

enum class JobType { transfer, deleteFile, deleteDir };

enum class JobState { none, inProgress, done, error, paused };

// Translates a text of the interface; the identity when empty.
using Translate = std::function<QString(const QString&)>;

// "Waiting", "Transfer file", "Finished", "Error", and nothing for a paused
// job. The connection manager's file-transfer log shows the same words.
QString jobStateDisplay(JobState state, const Translate& translate = {});

// One row of the job list.
struct JobProgress {
    JobType type = JobType::transfer;
    JobState state = JobState::none;
    // The core reported on the job or the user cancelled part of it: the row
    // counts the current file as started.
    bool progressReported = false;
    qint64 id = 0;
    qint64 fileNum = 0;
    double speed = 0;
    qint64 finishedSize = 0;
    qint64 totalSize = 0;
    qint64 numEntries = 0;
    // A transfer from the remote side, or a deletion there.
    bool isRemote = false;
    QString jobPath;
    // "cancel", "skipped" or the core's error.
    QString err;

    // The state word, with "Skipped" and "Cancel" where they say more.
    QString display(const Translate& translate = {}) const;
    // The line under the path: "3/10 files, 512.00 KB / 1.00 MB" while a
    // transfer runs, "Finished, 10/10 files, 1.00 MB" once done.
    QString getStatus(const Translate& translate = {}) const;
    // finishedSize / totalSize clamped to 0..1; 0 while the total is 0.
    double fraction() const;
};

} // namespace app
