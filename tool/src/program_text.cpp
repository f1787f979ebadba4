// The main program's text and files: the line indicator, the save question, Open, Save,
// Clear and the "Automatically Include" check box.
#include <unistd.h>

#include <QDir>
#include <QFileInfo>

#include "program_edit.h"
#include "tool_dlg.h"

namespace {

constexpr const char* kOpenFilter = "BYTR Files (*.asm)|*.asm|All Files (*.*)|*.*||";
constexpr const char* kSaveFilter = "BYTR Files (*.asm)|*.asm  |All Files (*.*)|*.*||";
constexpr const char* kOk = "<- OK";

// Makes folder the current folder; false when it cannot be entered.
bool EnterFolder(const QString& folder) {
    // An empty folder counts as entered and leaves the current folder alone, which is the case for
    // m_szLastDir before the first load or save and after Clear.
    return folder.isEmpty() || ::chdir(QFile::encodeName(folder).constData()) == 0;
}

// The dialog starts in the process's current folder, so callers run EnterFolder before building
// the request. Opening demands an existing file; saving asks before it overwrites one.
ui::FileRequest ProgramFileRequest(bool save) {
    ui::FileRequest request;
    request.save = save;
    request.folder = QDir::currentPath();
    request.initialName = QStringLiteral("*.asm");
    request.defaultExtension = QStringLiteral("asm");
    request.filter = QString::fromUtf8(save ? kSaveFilter : kOpenFilter);
    request.mustExist = !save;
    request.confirmOverwrite = save;
    return request;
}

}  // namespace

void CToolDlg::UpdateLineIndicator() { SetText(IDC_LINE, QString::number(m_program->CaretLine())); }

void CToolDlg::SetProgramText(const QString& text) {
    m_program->setPlainText(text);
    // Text put in by the program is not an edit: with the flag cleared, QuerySaveProgram stays
    // silent until the user types.
    m_program->document()->setModified(false);
    UpdateLineIndicator();
}

// Returns true when the caller may go on and discard the text. An empty editor passes even if it
// was modified.
bool CToolDlg::QuerySaveProgram() {
    // Only a text with changes that are not saved is worth the question.
    if (Text(IDC_PROGRAM).isEmpty() || !m_program->document()->isModified()) return true;
    switch (ui::Ask(this, QStringLiteral("Save changes to the program?"), ui::Buttons::YesNoCancel)) {
    case ui::Answer::Yes:
        OnSave();
        // OnSave returns nothing, so its outcome is read from this flag: a cancelled file dialog
        // or a failed write sets it, a completed write clears it.
        return !m_bSaveCancelled;
    case ui::Answer::No: return true;
    default: return false;
    }
}

void CToolDlg::OnOpen() {
    if (!QuerySaveProgram()) return;
    // The records are dropped before the file dialog, so cancelling it still leaves no translated
    // program.
    m_pProgramRecords.reset();
    // The move to m_szLastDir only serves the dialog; the current folder, which matters to include
    // lookup, is put back afterwards.
    const QString remembered = QDir::currentPath();
    EnterFolder(m_szLastDir);
    const std::optional<QString> path = ui::Prompter().ChooseFile(this, ProgramFileRequest(false));
    EnterFolder(remembered);
    // A cancelled dialog falls through to the OK line, while a failed or declined load returns
    // without touching the result box.
    if (path && !LoadFile(*path)) return;
    SetResult(QString::fromUtf8(kOk));
}

// Both checks that can refuse the file come before the first assignment to a member, so a refusal
// keeps the present text, name and encoding.
bool CToolDlg::LoadFile(const QString& path) {
    const QFileInfo info(path);
    QByteArray bytes;
    QString reason;
    if (!ReadProgramFile(path, bytes, reason)) {
        ui::Ask(this, QStringLiteral("Unable to read file - %1\n%2").arg(info.fileName(), reason), ui::Buttons::Ok,
                ui::Icon::Exclamation);
        return false;
    }
    const QString notText = QStringLiteral("%1 does not look like a program text: it holds bytes that are not text. "
                                           "Open it anyway?");
    if (LooksBinary(bytes) &&
        ui::Ask(this, notText.arg(info.fileName()), ui::Buttons::YesNo, ui::Icon::Exclamation) != ui::Answer::Yes) {
        return false;
    }
    m_szLastDir = info.absolutePath();
    SetText(IDC_FILE_NAME, info.fileName());
    SetProgramText(DecodeProgram(bytes, m_file));
    // Read back from the editor instead of keeping the decoded string, because SaveTo also hands
    // EncodeProgram the text as the editor returns it.
    m_file.shown = Text(IDC_PROGRAM);
    ProgramFileChanged(info.absoluteFilePath());
    return true;
}

void CToolDlg::OnSave() {
    m_pProgramRecords.reset();
    EnterFolder(m_szLastDir);
    const std::optional<QString> path = ui::Prompter().ChooseFile(this, ProgramFileRequest(true));
    if (!path) {
        m_bSaveCancelled = true;
        SetResult(QString::fromUtf8(kOk));
        return;
    }
    SaveTo(*path);
}

void CToolDlg::SaveTo(const QString& path) {
    const QFileInfo info(path);
    m_szLastDir = info.absolutePath();
    // The saved file's folder stays current: the next translation finds its includes there.
    EnterFolder(m_szLastDir);
    const QString text = Text(IDC_PROGRAM);
    const QByteArray bytes = EncodeProgram(text, m_file);
    QString reason;
    if (!WriteProgramFile(info.absoluteFilePath(), bytes, reason)) {
        // The old file is as it was; whatever waited for the save must not go on.
        m_bSaveCancelled = true;
        ui::Prompter().Ask(this, ui::MessageBox{QStringLiteral("Unable to write file - %1\n%2").arg(info.fileName(), reason),
                                                info.fileName(), ui::Buttons::Ok, ui::Icon::None});
        return;
    }
    // m_file changes only once the write has succeeded, so after a failure it still describes the
    // earlier file.
    m_file.loaded = bytes;
    m_file.shown = text;
    SetText(IDC_FILE_NAME, info.fileName());
    m_bSaveCancelled = false;
    ProgramFileChanged(info.absoluteFilePath());
    SetResult(QString::fromUtf8(kOk));
}

void CToolDlg::OnClear() {
    if (!Text(IDC_PROGRAM).isEmpty()) {
        if (ui::Ask(this, QStringLiteral("Are you sure you want to clear the program?"), ui::Buttons::YesNo) !=
            ui::Answer::Yes) {
            return;
        }
        SetProgramText(QString());
        m_file = ProgramFile{};
        SetText(IDC_FILE_NAME, QStringLiteral("No file loaded"));
        ProgramFileChanged(QString());
    }
    SetResult(QString::fromUtf8(kOk));
    // With no last folder, the next Open or Save dialog starts in the current folder. Declining
    // the question returns before this.
    m_szLastDir.clear();
}

void CToolDlg::OnAutoInclude() {
    // The member is the state and the check box follows it; AssemblerSource reads the member at
    // the next translation.
    m_bAutoInclude = !m_bAutoInclude;
    SetCheck(IDC_AUTO_INCLUDE, m_bAutoInclude);
}
