// Worker threads and calls posted to the window thread.
#include "ui/threads.h"

#include <QMetaObject>

namespace ui {

void PostTo(QObject* context, std::function<void()> f) {
    // A queued call to a functor runs in context's thread and is dropped with context.
    QMetaObject::invokeMethod(context, std::move(f), Qt::QueuedConnection);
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
