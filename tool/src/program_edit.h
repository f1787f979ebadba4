// The main program editor: a code editor that refreshes the dialog's line indicator when a
// key or the left mouse button is released in it.
#pragma once

#include "code_editor.h"

class CToolDlg;

class CProgramEdit final : public CCodeEditor {
    Q_OBJECT

public:
    explicit CProgramEdit(QWidget* parent = nullptr);

    // The dialog whose line indicator follows the caret; set before the dialog is shown.
    void SetDialog(CToolDlg* dialog) { m_pDialog = dialog; }

    // 1-based number of the line that holds the caret (the selection's start).
    int CaretLine() const;

protected:
    void keyReleaseEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    CToolDlg* m_pDialog = nullptr;
};
