// The messages of a translation in the editors: the program editor marks the lines they
// name, and a line of the result box leads to its place, in the program or, read-only, in
// the include file it was reported in.
#include <QDialog>
#include <QFileInfo>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "program_edit.h"
#include "tool_dlg.h"

namespace {

// The lines of the result box that are the assembler's errors and warnings.
const QRegularExpression kMessageLine(QStringLiteral("^\\s*(Error|Warning) - line\\s+(\\d+)"));
constexpr int kViewerWidth = 640;
constexpr int kViewerHeight = 420;

QString MarkText(const lang::Message& message) {
    return QStringLiteral("%1 - line %2: %3")
        .arg(message.severity == lang::Severity::Error ? QStringLiteral("Error") : QStringLiteral("Warning"))
        .arg(message.line)
        .arg(QString::fromStdString(message.text));
}

// The marks of one source's messages, by line from 1.
std::map<int, QString> MarksOf(const lang::Analysis& analysis, int file) {
    std::map<int, QString> marks;
    for (const lang::Message& message : analysis.messages) {
        if (message.where.file != file) continue;
        QString& text = marks[message.where.line + 1];
        if (!text.isEmpty()) text += QLatin1Char('\n');
        text += MarkText(message);
    }
    return marks;
}

}  // namespace

void CToolDlg::MarkMessages() {
    CSourceHighlighter& highlighter = *m_program->Highlighter();
    highlighter.AnalyseNow();
    m_translated = highlighter.Analysis();
    m_program->SetMarks(MarksOf(m_translated, 0));
}

void CToolDlg::OnResultLine(int line) {
    const QStringList lines = Text(IDC_RESULT).split(QLatin1Char('\n'));
    if (line < 0 || line >= lines.size()) return;
    const QRegularExpressionMatch clicked = kMessageLine.match(lines[line]);
    if (!clicked.hasMatch()) return;
    // The n-th message line of the box is the n-th message of the same translation.
    size_t n = 0;
    for (int i = 0; i < line; ++i) n += kMessageLine.match(lines[i]).hasMatch() ? 1 : 0;
    const int number = clicked.captured(2).toInt();
    if (n < m_translated.messages.size() && m_translated.messages[n].line == number) {
        const lang::Location& where = m_translated.messages[n].where;
        if (where.file > 0) {
            ShowIncludedFile(where.file, where.line + 1);
            return;
        }
        if (where.file == 0) {
            m_program->GoToLine(where.line + 1);
            return;
        }
    }
    // A text changed since: the line number the message prints.
    m_program->GoToLine(number);
}

void CToolDlg::ShowIncludedFile(int file, int line) {
    const lang::SourceFile& source = m_translated.files[size_t(file)];
    const QString path = QString::fromStdString(source.path);
    auto* viewer = new QDialog(this);
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    viewer->setWindowTitle(QStringLiteral("%1 (read-only) - Vimbo Tool").arg(QFileInfo(path).fileName()));
    auto* editor = new CCodeEditor(viewer);
    editor->setAccessibleName(QFileInfo(path).fileName());
    editor->setReadOnly(true);
    editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    editor->setPlainText(QString::fromStdString(source.text));
    editor->SetMarks(MarksOf(m_translated, file));
    auto* layout = new QVBoxLayout(viewer);
    layout->addWidget(editor);
    viewer->resize(kViewerWidth, kViewerHeight);
    viewer->show();
    editor->GoToLine(line);
}
