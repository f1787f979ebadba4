// The program editor's caret line and its refreshes of the line indicator.
#include "program_edit.h"

#include <QMouseEvent>
#include <QTextBlock>

#include "tool_dlg.h"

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
