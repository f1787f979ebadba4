// The main program editor: a code editor, coloured by the language's token classes, with
// the description of a mnemonic as its tooltip, that refreshes the dialog's line indicator
// when a key or the left mouse button is released in it.
#pragma once

#include "code_editor.h"
#include "highlighter.h"

class CToolDlg;

class CProgramEdit final : public CCodeEditor {
    Q_OBJECT

public:
    explicit CProgramEdit(QWidget* parent = nullptr);

    // The dialog whose line indicator follows the caret and whose check box and folder the
    // analysis of the text follows; set before the dialog is shown.
    void SetDialog(CToolDlg* dialog);
    CSourceHighlighter* Highlighter() const { return m_highlighter; }

    // 1-based number of the line that holds the caret (the selection's start).
    int CaretLine() const;

protected:
    QString ToolTipAt(const QTextCursor& at) const override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    CToolDlg* m_pDialog = nullptr;
    CSourceHighlighter* m_highlighter = nullptr;
};

// What the language services need to read a text as the dialog would assemble it: the
// folders of the include setting and the kit's data folder, and the automatic include.
lang::Options AnalysisOptions(bool autoInclude);
