// The program editor's caret line and its refreshes of the line indicator.
#include "program_edit.h"

#include <QDir>
#include <QMouseEvent>
#include <QTextBlock>

#include "installed.h"
#include "settings.h"
#include "tool_dlg.h"

// Connects the program editor to the main dialog. Until SetDialog has run, the release handlers
// skip the line indicator and tooltips carry no mnemonic description. AnalysisOptions lists the
// include folders in order: the current folder, those of the setting, then the data folder.
lang::Options AnalysisOptions(bool autoInclude) {
    lang::Options options;
    options.autoInclude = autoInclude;
    // The assembler opens an include name from the current folder first, as the dialog's does.
    options.includeFolders.push_back(QDir::currentPath().toStdString());
    const QString folders = QString::fromStdString(vimbo::Setting(vimbo::kIncludeSetting, ""));
    for (const QString& folder : folders.split(QLatin1Char(':'), Qt::SkipEmptyParts)) options.includeFolders.push_back(folder.toStdString());
    options.includeFolders.push_back(vimbo::DataFolder());
    return options;
}

void CProgramEdit::SetDialog(CToolDlg* dialog) {
    m_pDialog = dialog;
    // The options are built inside the lambda, so each call sees the check box and folders as they
    // are then.
    m_highlighter = new CSourceHighlighter(document(), [dialog] { return AnalysisOptions(dialog->AutoInclude()); });
}

QString CProgramEdit::ToolTipAt(const QTextCursor& at) const {
    const QString mark = CCodeEditor::ToolTipAt(at);
    const QString description = m_highlighter ? m_highlighter->DescriptionAt(at.blockNumber(), at.positionInBlock()) : QString();
    // The mark is plain text and gets escaped because the description is joined to it as HTML.
    if (mark.isEmpty()) return description;
    return description.isEmpty() ? mark.toHtmlEscaped() : mark.toHtmlEscaped() + QStringLiteral("<hr>") + description;
}

CProgramEdit::CProgramEdit(QWidget* parent) : CCodeEditor(parent) {}

int CProgramEdit::CaretLine() const {
    QTextCursor cursor = textCursor();
    cursor.setPosition(cursor.selectionStart());
    return cursor.blockNumber() + 1;
}

void CProgramEdit::keyReleaseEvent(QKeyEvent* event) {
    if (m_pDialog) m_pDialog->UpdateLineIndicator();
    CCodeEditor::keyReleaseEvent(event);
}

void CProgramEdit::mouseReleaseEvent(QMouseEvent* event) {
    if (m_pDialog && event->button() == Qt::LeftButton) m_pDialog->UpdateLineIndicator();
    CCodeEditor::mouseReleaseEvent(event);
}
