#include "main_gui_window.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    // Closing the last window must not end the process; the user interface decides.
    QApplication::setQuitOnLastWindowClosed(false);
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    runner::MainGuiWindow window(arguments);
    window.awakeFromNib();
    return QApplication::exec();
}
