// Help: finds the manual "VimboTool.PDF" and opens it with the desktop's program for PDF
// files, started without a shell; failures become the texts the user is shown.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

inline constexpr const char* kManualName = "VimboTool.PDF";

enum class HelpFailure {
    NotLaunched,  // the opener failed
    NotFound,     // no manual in any folder searched
    NoViewer,     // nothing on this desktop opens PDF files
};

// The message for a failure.
QString HelpFailureText(HelpFailure failure);

// The folders searched for the manual, in order: the current folder, the kit's installed
// documentation folder and the program's own folder (a desktop launch starts in the home
// folder).
QStringList ManualFolders();

// The manual's absolute path in the first folder that holds it, or "" when none does.
QString FindManual(const QStringList& folders);

// The failure an exit status of the desktop's opener stands for; nothing for success.
std::optional<HelpFailure> OpenerFailure(int exitCode);

// Opens the manual from folders. failed runs on context's thread when the manual cannot be
// opened, perhaps after this returns (the opener reports when it has finished).
void OpenManual(QObject* context, const QStringList& folders, std::function<void(HelpFailure)> failed);

// The Help command: opens the manual from ManualFolders and shows a failure in a box on the
// main dialog, when there is one.
void OnHelp();
