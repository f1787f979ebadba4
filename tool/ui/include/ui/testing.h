// What the tool's tests use to answer the tool's questions: a prompter that gives scripted
// answers and records every box and file dialog, and a wait for a condition that keeps the
// event loop running.
#pragma once

#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "ui/prompter.h"

namespace ui {

// Answers from queues filled by the test; with a queue empty a box gets Cancel (Ok for a box
// that has only OK) and a file dialog is cancelled. Installs itself for its lifetime.
class ScriptedPrompter final : public IPrompter {
public:
    ScriptedPrompter();
    ~ScriptedPrompter() override;
    ScriptedPrompter(const ScriptedPrompter&) = delete;
    ScriptedPrompter& operator=(const ScriptedPrompter&) = delete;

    void Answers(std::initializer_list<Answer> answers);
    // The path the next file dialog returns; nullopt cancels it.
    void Files(std::initializer_list<std::optional<QString>> paths);

    Answer Ask(QWidget* owner, const MessageBox& box) override;
    std::optional<QString> ChooseFile(QWidget* owner, const FileRequest& request) override;

    const std::vector<MessageBox>& Boxes() const { return m_boxes; }
    const std::vector<FileRequest>& FileRequests() const { return m_requests; }
    // The texts of the boxes shown so far, and forgets them.
    std::vector<QString> TakeTexts();
    size_t UnusedAnswers() const { return m_answers.size() + m_files.size(); }

private:
    std::deque<Answer> m_answers;
    std::deque<std::pair<bool, QString>> m_files;  // false: cancel
    std::vector<MessageBox> m_boxes;
    std::vector<FileRequest> m_requests;
};

// Processes events until done() holds or timeout passes; returns done() at the end.
bool WaitFor(const std::function<bool()>& done,
             std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace ui
