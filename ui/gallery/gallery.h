#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace engine {
class Engine;
}
class QWidget;

namespace app {

class OverlayDialogManager;
class TestSession;

// What an opener has: the window's engine and the dialog manager the
// dialog belongs to: the window's, or the session's for session dialogs.
struct GalleryContext {
    engine::Engine& engine;
    OverlayDialogManager& dialogs;
    // Session dialogs only: the logged-in session with the test peer.
    TestSession* session = nullptr;
};

// One dialog or page, named after the user-interface function that shows it.
struct GalleryEntry {
    enum class Needs { window, session };
    QString name;
    Needs needs = Needs::window;
    void (*open)(GalleryContext& context) = nullptr;
};

// Every entry, in the order --list prints them.
const std::vector<GalleryEntry>& galleryEntries();
const GalleryEntry* findGalleryEntry(const QString& name);

// A window of its own over the stand-in core, in which one entry opens.
// `closed` comes once every dialog the entry showed has gone.
class GalleryWindow : public QObject {
    Q_OBJECT
public:
    explicit GalleryWindow(QString peerId);
    ~GalleryWindow() override;

    // Sets the window's core up (and logs a session in, for session
    // dialogs), shows the window and opens the entry.
    void open(const GalleryEntry& entry);

    engine::Engine& engine() const;
    QWidget* window() const;
    // The dialog manager the open entry shows its dialogs on.
    OverlayDialogManager* dialogs() const { return dialogs_; }

signals:
    void opened();
    void closed();
    void failed(const QString& why);

private:
    class ClosingWatch;

    void showEntry(const GalleryEntry& entry);

    QString peerId_;
    std::unique_ptr<engine::Engine> engine_;
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<ClosingWatch> watch_;
    std::unique_ptr<TestSession> session_;
    OverlayDialogManager* dialogs_ = nullptr;
};

} // namespace app
