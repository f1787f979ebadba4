// The scripted prompter and the event-loop wait of the tool's tests.
#include "ui/testing.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace ui {

// Stands in for the user in tests: it answers from two queues, one for boxes and one for file
// dialogs, and records each request before answering. WaitFor keeps events running on the calling
// thread until a condition holds.
ScriptedPrompter::ScriptedPrompter() { SetPrompter(this); }

ScriptedPrompter::~ScriptedPrompter() { SetPrompter(nullptr); }

void ScriptedPrompter::Answers(std::initializer_list<Answer> answers) {
    m_answers.insert(m_answers.end(), answers.begin(), answers.end());
}

void ScriptedPrompter::Files(std::initializer_list<std::optional<QString>> paths) {
    // A cancelled dialog is stored as false with an empty path.
    for (const std::optional<QString>& path : paths) m_files.emplace_back(path.has_value(), path.value_or(QString()));
}

Answer ScriptedPrompter::Ask(QWidget*, const MessageBox& box) {
    m_boxes.push_back(box);
    if (m_answers.empty()) return box.buttons == Buttons::Ok ? Answer::Ok : Answer::Cancel;
    const Answer answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

std::optional<QString> ScriptedPrompter::ChooseFile(QWidget*, const FileRequest& request) {
    m_requests.push_back(request);
    if (m_files.empty()) return std::nullopt;
    // Copies the pair, as pop_front destroys the stored one.
    const auto [chosen, path] = m_files.front();
    m_files.pop_front();
    if (!chosen) return std::nullopt;
    return path;
}

std::vector<QString> ScriptedPrompter::TakeTexts() {
    std::vector<QString> texts;
    for (const MessageBox& box : m_boxes) texts.push_back(box.text);
    m_boxes.clear();
    return texts;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const QDeadlineTimer deadline(timeout.count());
    while (!done()) {
        // Asks once more, so a condition met just before the deadline still counts.
        if (deadline.hasExpired()) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Keeps the loop from spinning when no events are pending and gives worker threads time to
        // run.
        QThread::msleep(1);
    }
    return true;
}

}  // namespace ui
