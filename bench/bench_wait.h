#pragma once

#include <QCoreApplication>

// Runs the loop until `done` holds; benchmarks measure their own times.
template <class F>
void waitFor(F done)
{
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}
