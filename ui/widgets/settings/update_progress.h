#pragma once

#include "models/update/update_download.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QProgressBar;

namespace engine {
class Engine;
}

namespace app {

class Scheduler;

// Starts the update of the release page `releasePage` in the main window:
// asks the core for the file, then shows the download's progress dialog.
void handleUpdate(engine::Engine& engine, const QString& releasePage, Scheduler* scheduler = nullptr);

// The progress dialog's content: the bar, fed by the download it owns and
// by the core's "download-new-version" and "extract-update-dmg" events,
// which it listens to while it lives.
class UpdateProgress : public QWidget {
    Q_OBJECT
public:
    UpdateProgress(engine::Engine& engine, std::shared_ptr<UpdateCore> core, UpdateDownload* download,
                   QWidget* parent = nullptr);
    ~UpdateProgress() override;

    UpdateDownload* download() const { return download_; }

private:
    void refresh();

    engine::Engine& engine_;
    std::shared_ptr<UpdateCore> core_;
    QPointer<UpdateDownload> download_;
    QProgressBar* bar_ = nullptr;
};

} // namespace app
