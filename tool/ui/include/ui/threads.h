// Worker threads for the tool: a joinable worker that the window thread owns, and a long
// exchange that runs off the window thread and reports back to it.
#pragma once

#include <QObject>

#include <functional>
#include <thread>

namespace ui {

// Runs f on the window thread of context, queued after what runs there now. Safe from any
// thread while context exists; a call still queued when context is destroyed is dropped.
void PostTo(QObject* context, std::function<void()> f);

// A thread the window thread starts and joins. Destroying a Worker joins its thread, so a
// worker never outlives what it uses.
class Worker {
public:
    Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() { Join(); }

    // Starts f on a new thread after joining any earlier one.
    void Start(std::function<void()> f);
    void Join();
    bool Running() const { return m_thread.joinable(); }

private:
    std::thread m_thread;
};

// Runs work on worker's thread and then done on context's window thread. work must not touch
// widgets; it may send progress with PostTo. context must own worker (or outlive it), so
// that the thread is joined before context goes; done is dropped when context is gone first.
void RunOffWindowThread(Worker& worker, QObject* context, std::function<void()> work,
                        std::function<void()> done);

}  // namespace ui
