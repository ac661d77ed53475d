// dialog_gallery <name> [--peer <id>]: opens the dialog or page that the user
// interface's function <name> shows, in a window of its own over the stand-in
// core, and ends when it closes. dialog_gallery --list prints every name.

#include "gallery/gallery.h"

#include <QApplication>

#include <cstdio>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: dialog_gallery <name> [--peer <id>] | dialog_gallery --list\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // The names and the arguments are checked before the application starts,
    // so --list and a wrong call need no display.
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }

    if (arguments == QStringList{QStringLiteral("--list")}) {
        for (const app::GalleryEntry& entry : app::galleryEntries()) {
            std::printf("%s\n", qPrintable(entry.name));
        }
        return 0;
    }
    QString peer = QStringLiteral("123456789");
    if (arguments.size() == 3 && arguments[1] == QLatin1String("--peer") && !arguments[2].isEmpty()) {
        peer = arguments[2];
    } else if (arguments.size() != 1) {
        return usage();
    }
    const app::GalleryEntry* entry = app::findGalleryEntry(arguments[0]);
    if (!entry) {
        std::fprintf(stderr, "dialog_gallery: nothing is named \"%s\"; --list prints every name\n",
                     qPrintable(arguments[0]));
        return 2;
    }

    QApplication application(argc, argv);
    app::GalleryWindow gallery(peer);
    QObject::connect(&gallery, &app::GalleryWindow::opened, [entry] {
        std::printf("dialog_gallery: %s is open\n", qPrintable(entry->name));
        std::fflush(stdout);
    });
    QObject::connect(&gallery, &app::GalleryWindow::closed, &application, &QApplication::quit);
    QObject::connect(&gallery, &app::GalleryWindow::failed, [](const QString& why) {
        std::fprintf(stderr, "dialog_gallery: %s\n", qPrintable(why));
        QApplication::exit(1);
    });
    gallery.open(*entry);
    return QApplication::exec();
}
