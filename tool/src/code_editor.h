// An editor for the brick's assembly language: the desktop's fixed-pitch font, line numbers
// in a margin, the caret's line shown, and lines marked with a message (the errors of the
// last translation) that the margin shows as its tooltip.
#pragma once

#include <QDialog>
#include <QPlainTextEdit>
#include <QString>

#include <map>

class CCodeEditor : public QPlainTextEdit {
    Q_OBJECT

public:
    // lineNumbers: whether the margin with the numbers and marks is shown.
    explicit CCodeEditor(QWidget* parent = nullptr, bool lineNumbers = true);

    // Marks lines (1-based) with their messages, replacing the marks before; a line that is
    // not in the text is left out.
    void SetMarks(std::map<int, QString> marks);
    const std::map<int, QString>& Marks() const { return m_marks; }

    // Puts the caret at the start of line (1-based, clamped to the text), shows it and takes
    // the keyboard focus.
    void GoToLine(int line);

    // Selects the next (or previous) place that holds text, from the caret, going round the
    // end; false when the text holds it nowhere.
    bool Find(const QString& text, bool backward);

    // The margin's width for the lines the text has now; 0 without line numbers.
    int MarginWidth() const;
    // The message of the mark at a point of the margin, or "" when there is none.
    QString MarkAt(const QPoint& marginPoint) const;
    QWidget* Margin() const { return m_margin; }

protected:
    // The tooltip for a place of the text: the message of a marked line.
    virtual QString ToolTipAt(const QTextCursor& at) const;

    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class LineMargin;
    friend class LineMargin;

    void PaintMargin(QPaintEvent* event);
    void UpdateMarginWidth();
    void UpdateMargin(const QRect& rect, int dy);
    void ShowLines();

    QWidget* m_margin = nullptr;  // a LineMargin
    std::map<int, QString> m_marks;
};

class QLabel;
class QLineEdit;

// A small window beside the editor's that finds text in it: Enter finds the next place,
// Shift+Enter the one before, Escape closes it.
class CFindBox final : public QDialog {
    Q_OBJECT

public:
    CFindBox(QWidget* parent, CCodeEditor& editor);

    // Shows the box with the editor's selection (within one line) as the text to find.
    void Start();
    // Finds the box's text from the editor's caret; "Not found" in the box when it is nowhere.
    void Find(bool backward);

private:
    CCodeEditor& m_editor;
    QLineEdit* m_text = nullptr;
    QLabel* m_notFound = nullptr;
};

// The box of a translation's messages: a double-click on a line, or Enter on the caret's
// line, asks to be led to where the message points.
class CResultBox final : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit CResultBox(QWidget* parent = nullptr) : QPlainTextEdit(parent) {}

signals:
    // line counts from 0.
    void LineActivated(int line);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
