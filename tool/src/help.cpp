// Opening the manual through the desktop's opener (xdg-open), which picks the program the
// user chose for PDF files.
#include "help.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <optional>

#include "installed.h"
#include "tool_dlg.h"
#include "ui/prompter.h"

namespace {

// Finds the manual, hands it to the opener as a child process and turns what goes wrong into a
// HelpFailure. OpenManual reports a missing manual or opener at once; later failures arrive
// through the process's signals. Success is silent. OnHelp joins this to the main dialog and shows
// the failure's text there.
constexpr const char* kOpener = "xdg-open";

// The opener's exit statuses: 2 the file does not exist, 3 no program can open it.
constexpr int kOpenerFileMissing = 2;
constexpr int kOpenerNoMethod = 3;

struct FailureText {
    HelpFailure failure;
    const char* text;
};
constexpr FailureText kFailureTexts[] = {
    {HelpFailure::NotLaunched, "The file \"VimboTool.PDF\" could not be launched."},
    {HelpFailure::NotFound,    "The file \"VimboTool.PDF\" could not be found."},
    {HelpFailure::NoViewer,    "A PDF viewer must be installed in order to launch\"VimboTool.PDF\"."},
};

}  // namespace

QString HelpFailureText(HelpFailure failure) {
    for (const FailureText& row : kFailureTexts) {
        if (row.failure == failure) return QString::fromUtf8(row.text);
    }
    // Reached only for a value without a row in kFailureTexts; a new HelpFailure needs a row
    // there, or its box has no text.
    return {};
}

QStringList ManualFolders() {
    return {QDir::currentPath(), QString::fromStdString(vimbo::DocFolder()), QCoreApplication::applicationDirPath()};
}

QString FindManual(const QStringList& folders) {
    for (const QString& folder : folders) {
        const QFileInfo manual(QDir(folder), kManualName);
        // A folder that happens to have the manual's name is passed over, and the search goes on.
        if (manual.isFile()) return manual.absoluteFilePath();
    }
    return {};
}

std::optional<HelpFailure> OpenerFailure(int exitCode) {
    switch (exitCode) {
    case 0: return std::nullopt;
    case kOpenerFileMissing: return HelpFailure::NotFound;
    case kOpenerNoMethod: return HelpFailure::NoViewer;
    // Statuses other than 0, 2 and 3, such as 4, count as a failed launch.
    default: return HelpFailure::NotLaunched;
    }
}

void OpenManual(QObject* context, const QStringList& folders, std::function<void(HelpFailure)> failed) {
    const QString manual = FindManual(folders);
    if (manual.isEmpty()) return failed(HelpFailure::NotFound);
    const QString opener = QStandardPaths::findExecutable(kOpener);
    if (opener.isEmpty()) return failed(HelpFailure::NoViewer);

    // The opener may wait until the viewer is closed; it reports how it ended when it does.
    auto* process = new QProcess(context);
    QObject::connect(process, &QProcess::finished, context,
                     [process, failed](int exitCode, QProcess::ExitStatus status) {
                         process->deleteLater();
                         // After a crash the exit code means nothing, so the status is tested
                         // before the code is read.
                         if (status != QProcess::NormalExit) return failed(HelpFailure::NotLaunched);
                         if (const auto failure = OpenerFailure(exitCode)) failed(*failure);
                     });
    QObject::connect(process, &QProcess::errorOccurred, context, [process, failed](QProcess::ProcessError error) {
        // A process that fails to start never emits finished, so this handler must report and
        // delete it. Other errors are left alone: a crash also emits finished, and handling it
        // here would report it twice.
        if (error != QProcess::FailedToStart) return;
        process->deleteLater();
        failed(HelpFailure::NotLaunched);
    });
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start(opener, {manual});
}

void OnHelp() {
    OpenManual(QCoreApplication::instance(), ManualFolders(), [](HelpFailure failure) {
        // The opener can end long after the command was given, when the main dialog may be gone.
        if (g_pMainDlg == nullptr) return;
        ui::Ask(g_pMainDlg, HelpFailureText(failure), ui::Buttons::Ok, ui::Icon::Exclamation);
    });
}
