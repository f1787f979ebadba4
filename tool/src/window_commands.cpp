// The main window's desktop conventions: the title with the file's name and a mark for
// unsaved changes, the keys, the recent files, finding text in the program, and opening a
// file named from outside (the command line, a later start, a recent file).
#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QPlainTextEdit>
#include <QShortcut>

#include "program_edit.h"
#include "tool_dlg.h"

void CToolDlg::SetUpDesktop() {
    connect(m_program->document(), &QTextDocument::modificationChanged, this, &QWidget::setWindowModified);
    // The caret also moves without a key or the mouse: to a message's line, to a found text.
    connect(m_program, &QPlainTextEdit::cursorPositionChanged, this, [this] { UpdateLineIndicator(); });
    UpdateTitle();
    // The keys are the same on every desktop (some give Save As none). A key that presses a
    // button does only what the button would: nothing while it is disabled.
    const std::pair<QKeySequence, int> buttonKeys[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_O), IDC_OPEN},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), IDC_SAVE},
        {QKeySequence(Qt::CTRL | Qt::Key_Q), IDOK},
        {QKeySequence(Qt::Key_F1), ID_HELP},
        {QKeySequence(Qt::CTRL | Qt::Key_T), IDC_TRANSLATE},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D), IDC_DOWNLOAD},
    };
    for (const auto& [keys, id] : buttonKeys) {
        connect(new QShortcut(keys, this), &QShortcut::activated, this, [this, id = id] {
            auto* button = ControlAs<QAbstractButton>(id);
            if (button && button->isEnabled() && button->isVisible()) button->click();
        });
    }
    const std::pair<QKeySequence, std::function<void()>> keys[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_S), [this] { OnSaveToFile(); }},
        {QKeySequence(Qt::CTRL | Qt::Key_F), [this] { OnFind(); }},
        {QKeySequence(Qt::Key_F3), [this] { FindAgain(false); }},
        {QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] { FindAgain(true); }},
    };
    for (const auto& [key, run] : keys) connect(new QShortcut(key, this), &QShortcut::activated, this, run);

    // The result box is read-only, but its caret moves with the keys, so that Enter on a
    // message can lead to its line.
    ControlAs<QPlainTextEdit>(IDC_RESULT)->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    // The Open button's menu of recent files: its context menu, by the mouse or the Menu key.
    QWidget* open = Control(IDC_OPEN);
    open->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(open, &QWidget::customContextMenuRequested, this, [this, open](const QPoint& at) {
        QMenu menu(this);
        AddRecentFiles(menu);
        menu.exec(open->mapToGlobal(at));
    });
}

void CToolDlg::UpdateTitle() {
    // "[*]" is where the window shows its mark for unsaved changes.
    const QString caption = QString::fromUtf8(kMainDialogTemplate.caption);
    setWindowTitle(m_path.isEmpty() ? QStringLiteral("[*]") + caption
                                    : QStringLiteral("[*]%1 - %2").arg(QFileInfo(m_path).fileName(), caption));
}

void CToolDlg::ProgramFileChanged(const QString& path) {
    m_path = path;
    m_program->document()->setModified(false);
    UpdateTitle();
    if (!path.isEmpty()) m_recentFiles = WithRecentFile(m_recentFiles, path);
}

void CToolDlg::AddRecentFiles(QMenu& menu) {
    if (m_recentFiles.isEmpty()) {
        menu.addAction(QStringLiteral("No recent files"))->setEnabled(false);
        return;
    }
    int n = 0;
    for (const QString& path : m_recentFiles) {
        const QFileInfo info(path);
        const QString text = QStringLiteral("&%1 %2 (%3)").arg(++n).arg(info.fileName(), QDir::toNativeSeparators(info.absolutePath()));
        menu.addAction(text, this, [this, path] { OpenFile(path); });
    }
}

void CToolDlg::SetRecentFiles(const QStringList& files) { m_recentFiles = files.mid(0, kRecentFiles); }

void CToolDlg::OpenFile(const QString& path) {
    if (!QuerySaveProgram()) return;
    m_pProgramRecords.reset();
    if (!LoadFile(QFileInfo(path).absoluteFilePath())) {
        // A file that went away leaves the menu.
        if (!QFileInfo::exists(path)) m_recentFiles.removeAll(path);
        return;
    }
    SetResult(QStringLiteral("<- OK"));
}

void CToolDlg::OnSaveToFile() {
    if (m_path.isEmpty()) {
        OnSave();
        return;
    }
    m_pProgramRecords.reset();
    SaveTo(m_path);
}

void CToolDlg::OnFind() {
    if (!m_find) m_find = new CFindBox(this, *m_program);
    m_find->Start();
}

void CToolDlg::FindAgain(bool backward) {
    if (m_find) m_find->Find(backward);
    else OnFind();
}
