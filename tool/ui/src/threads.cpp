// Worker threads and calls posted to the window thread.
#include "ui/threads.h"

#include <QMetaObject>

#include <mutex>

namespace ui {

namespace {

// Qt's event queue synchronises through locks that ThreadSanitizer cannot see (Qt is not built
// with it). Posting under this lock, and taking it before a posted call runs, makes the hand-over
// of the call's data visible to it, so the checker still sees every real race of the tool.
std::mutex& HandOver() {
    static std::mutex handOver;
    return handOver;
}

}  // namespace

void PostTo(QObject* context, std::function<void()> f) {
    // A queued call to a functor runs in context's thread and is dropped with context.
    std::lock_guard lock(HandOver());
    QMetaObject::invokeMethod(
        context,
        [f = std::move(f)] {
            { std::lock_guard taken(HandOver()); }
            f();
        },
        Qt::QueuedConnection);
}

void Worker::Start(std::function<void()> f) {
    Join();
    m_thread = std::thread(std::move(f));
}

void Worker::Join() {
    if (m_thread.joinable()) m_thread.join();
}

void RunOffWindowThread(Worker& worker, QObject* context, std::function<void()> work,
                        std::function<void()> done) {
    worker.Start([context, work = std::move(work), done = std::move(done)]() mutable {
        work();
        PostTo(context, std::move(done));
    });
}

}  // namespace ui
