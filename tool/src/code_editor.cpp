// The code editor's margin of line numbers and marks, the caret's line, and finding text.
#include "code_editor.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTextBlock>
#include <QToolTip>

#include <algorithm>

namespace {

// Drawn over the text's own colours, so that they work on light and dark palettes alike.
QColor CaretLineColour(const QPalette& palette) {
    QColor c = palette.color(QPalette::Highlight);
    c.setAlpha(40);
    return c;
}
const QColor kMarkColour(220, 0, 0, 60);
const QColor kMarkBarColour(200, 0, 0);
constexpr int kMarginPadding = 4;  // pixels each side of the numbers
constexpr int kMarkBarWidth = 3;

}  // namespace

// A thin shell over the editor's data: it keeps no marks or numbers of its own and hands sizing,
// painting and tooltip look-ups back to the editor. It has to exist as a widget because the strip
// lies outside the text's viewport, and a painter for it may only be opened during its own paint
// event.
class CCodeEditor::LineMargin final : public QWidget {
public:
    explicit LineMargin(CCodeEditor& editor) : QWidget(&editor), m_editor(editor) {}
    QSize sizeHint() const override { return {m_editor.MarginWidth(), 0}; }

protected:
    void paintEvent(QPaintEvent* event) override { m_editor.PaintMargin(event); }
    bool event(QEvent* event) override {
        if (event->type() == QEvent::ToolTip) {
            auto* help = static_cast<QHelpEvent*>(event);
            const QString message = m_editor.MarkAt(help->pos());
            // An unmarked line hides the tooltip, so that a message from a line visited just
            // before does not linger.
            if (message.isEmpty()) QToolTip::hideText();
            else QToolTip::showText(help->globalPos(), message, this);
            return true;
        }
        return QWidget::event(event);
    }

private:
    CCodeEditor& m_editor;
};

// With numbers, two signals keep the margin in step: a changed line count may need another digit,
// and each scroll or repaint of the text is passed on to the margin. Without numbers m_margin
// stays null, which the other methods test before they touch it.
CCodeEditor::CCodeEditor(QWidget* parent, bool lineNumbers) : QPlainTextEdit(parent) {
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    if (lineNumbers) {
        m_margin = new LineMargin(*this);
        connect(this, &QPlainTextEdit::blockCountChanged, this, [this] { UpdateMarginWidth(); });
        connect(this, &QPlainTextEdit::updateRequest, this, &CCodeEditor::UpdateMargin);
        // No signal has fired for the first, empty line yet, so the space for the margin is
        // reserved here.
        UpdateMarginWidth();
    }
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &CCodeEditor::ShowLines);
    ShowLines();
}

int CCodeEditor::MarginWidth() const {
    if (!m_margin) return 0;
    const int digits = static_cast<int>(QString::number(std::max(1, blockCount())).size());
    // Padding on both sides and the mark bar take 2 * 4 + 3 = 11 pixels, then come the digits. At
    // least two digits are allowed for, so going from 9 to 10 lines does not shift the text; the
    // margin first widens at 100 lines. With digits 9 pixels wide, 50 lines need 11 + 18 = 29
    // pixels.
    return 2 * kMarginPadding + kMarkBarWidth + fontMetrics().horizontalAdvance(QLatin1Char('9')) * std::max(digits, 2);
}

// Only frees the strip to the left of the text; the margin widget itself is placed in resizeEvent.
void CCodeEditor::UpdateMarginWidth() { setViewportMargins(MarginWidth(), 0, 0, 0); }

// Connected only when the margin exists, so m_margin needs no test here. A non-zero dy means the
// text was scrolled: the margin's pixels are moved by the same amount and only the strip that
// comes into view is repainted. Otherwise just the rows of rect are repainted.
void CCodeEditor::UpdateMargin(const QRect& rect, int dy) {
    if (dy != 0) m_margin->scroll(0, dy);
    else m_margin->update(0, rect.y(), m_margin->width(), rect.height());
}

void CCodeEditor::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    if (m_margin) {
        // The rectangle inside the frame, so the margin covers exactly the strip that the viewport
        // margins left free and its y coordinates agree with the viewport's.
        const QRect inside = contentsRect();
        m_margin->setGeometry(inside.left(), inside.top(), MarginWidth(), inside.height());
    }
}

void CCodeEditor::changeEvent(QEvent* event) {
    QPlainTextEdit::changeEvent(event);
    // The width depends on the font's digits. The constructor's setFont can bring this event
    // before the margin is made, hence the test for null.
    if (event->type() == QEvent::FontChange && m_margin) UpdateMarginWidth();
    // The caret line's colour is worked out from the palette when the selections are built, so
    // they must be built again.
    if (event->type() == QEvent::PaletteChange) ShowLines();
}

// Walks the text blocks from the first visible one, adding up their heights, until it is below the
// area to repaint. Blocks above that area are not drawn but still move top on. Called only from
// the margin's paint event.
void CCodeEditor::PaintMargin(QPaintEvent* event) {
    QPainter painter(m_margin);
    painter.fillRect(event->rect(), palette().color(QPalette::Window));
    painter.setFont(font());
    const int caretLine = textCursor().blockNumber();
    QTextBlock block = firstVisibleBlock();
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    const int numbersRight = m_margin->width() - kMarginPadding;
    while (block.isValid() && top <= event->rect().bottom()) {
        // Taken before block moves on, since top must advance by the height of the block just
        // handled. A wrapped line is one block several rows high: its mark fills them all, while
        // its number stands on the first.
        const int height = qRound(blockBoundingRect(block).height());
        if (block.isVisible() && top + height >= event->rect().top()) {
            const int line = block.blockNumber() + 1;
            if (m_marks.count(line)) {
                painter.fillRect(0, top, m_margin->width(), height, kMarkColour);
                painter.fillRect(0, top, kMarkBarWidth, height, kMarkBarColour);
            }
            painter.setPen(palette().color(block.blockNumber() == caretLine ? QPalette::WindowText : QPalette::PlaceholderText));
            painter.drawText(0, top, numbersRight, fontMetrics().height(), Qt::AlignRight, QString::number(line));
        }
        block = block.next();
        top += height;
    }
}

QString CCodeEditor::ToolTipAt(const QTextCursor& at) const {
    const auto mark = m_marks.find(at.blockNumber() + 1);
    return mark == m_marks.end() ? QString() : mark->second;
}

bool CCodeEditor::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // cursorForPosition expects viewport coordinates, which the frame and the margin shift
        // from the editor's own, so the global position is mapped to the viewport.
        const QString tip = ToolTipAt(cursorForPosition(viewport()->mapFromGlobal(help->globalPos())));
        if (tip.isEmpty()) QToolTip::hideText();
        else QToolTip::showText(help->globalPos(), tip, this);
        return true;
    }
    return QPlainTextEdit::event(event);
}

QString CCodeEditor::MarkAt(const QPoint& marginPoint) const {
    // Only the height matters: margin and viewport start at the same y, so x = 0 finds the line
    // level with the pointer.
    const QTextCursor at = cursorForPosition(QPoint(0, marginPoint.y()));
    const auto mark = m_marks.find(at.blockNumber() + 1);
    return mark == m_marks.end() ? QString() : mark->second;
}

void CCodeEditor::SetMarks(std::map<int, QString> marks) {
    std::erase_if(marks, [this](const auto& mark) { return mark.first < 1 || mark.first > blockCount(); });
    m_marks = std::move(marks);
    ShowLines();
    if (m_margin) m_margin->update();
}

// Builds the whole list afresh, because setExtraSelections replaces the previous one: leaving out
// the marks on a caret move would erase them.
void CCodeEditor::ShowLines() {
    QList<QTextEdit::ExtraSelection> lines;
    for (const auto& [line, message] : m_marks) {
        QTextEdit::ExtraSelection mark;
        mark.format.setBackground(kMarkColour);
        mark.format.setProperty(QTextFormat::FullWidthSelection, true);
        mark.format.setToolTip(message);
        // Marks count lines from 1, blocks from 0.
        mark.cursor = QTextCursor(document()->findBlockByNumber(line - 1));
        lines << mark;
    }
    // The caret's line is shown where lines are numbered: a box of one or two lines needs none.
    if (m_margin) {
        QTextEdit::ExtraSelection caret;
        caret.format.setBackground(CaretLineColour(palette()));
        caret.format.setProperty(QTextFormat::FullWidthSelection, true);
        caret.cursor = textCursor();
        // With its selection kept, the copy would tint every selected line; cleared, it tints only
        // the caret's. The editor's real cursor is not affected.
        caret.cursor.clearSelection();
        lines << caret;
    }
    setExtraSelections(lines);
    // The caret's line number is drawn in a stronger colour, so the margin changes with the caret
    // too.
    if (m_margin) m_margin->update();
}

void CCodeEditor::GoToLine(int line) {
    const QTextBlock block = document()->findBlockByNumber(std::clamp(line, 1, blockCount()) - 1);
    setTextCursor(QTextCursor(block));
    centerCursor();
    setFocus(Qt::OtherFocusReason);
}

bool CCodeEditor::Find(const QString& text, bool backward) {
    if (text.isEmpty()) return false;
    const QTextDocument::FindFlags flags = backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    // A hit becomes the selection, and the search leaves from the selection's end, or its start
    // when going backward, so repeated calls move on instead of finding the same place.
    QTextCursor found = document()->find(text, textCursor(), flags);
    if (found.isNull()) {
        // Second try from the far end of the text. It covers the whole text, so a sole occurrence
        // that is already selected is found again and counts as found.
        QTextCursor from(document());
        if (backward) from.movePosition(QTextCursor::End);
        found = document()->find(text, from, flags);
    }
    if (found.isNull()) return false;
    setTextCursor(found);
    return true;
}

CFindBox::CFindBox(QWidget* parent, CCodeEditor& editor) : QDialog(parent), m_editor(editor) {
    setWindowTitle(QStringLiteral("Find"));
    auto* layout = new QHBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("&Find:"), this);
    m_text = new QLineEdit(this);
    m_text->setAccessibleName(QStringLiteral("Find"));
    label->setBuddy(m_text);
    m_notFound = new QLabel(this);
    auto* next = new QPushButton(QStringLiteral("&Next"), this);
    auto* previous = new QPushButton(QStringLiteral("&Previous"), this);
    // A dialog's auto-default button is pressed by Enter; that would add a second search to the
    // one from returnPressed below.
    next->setAutoDefault(false);
    previous->setAutoDefault(false);
    for (QWidget* w : {static_cast<QWidget*>(label), static_cast<QWidget*>(m_text), static_cast<QWidget*>(next),
                       static_cast<QWidget*>(previous), static_cast<QWidget*>(m_notFound)}) {
        layout->addWidget(w);
    }
    connect(next, &QPushButton::clicked, this, [this] { Find(false); });
    connect(previous, &QPushButton::clicked, this, [this] { Find(true); });
    connect(m_text, &QLineEdit::returnPressed, this,
            [this] { Find((QGuiApplication::keyboardModifiers() & Qt::ShiftModifier) != 0); });
}

void CFindBox::Start() {
    const QString selected = m_editor.textCursor().selectedText();
    // selectedText puts a paragraph separator where a line ends. A selection over several lines,
    // or none, leaves the text of the last search in place.
    if (!selected.isEmpty() && !selected.contains(QChar::ParagraphSeparator)) m_text->setText(selected);
    m_text->selectAll();
    m_notFound->clear();
    show();
    raise();
    activateWindow();
    m_text->setFocus();
}

void CFindBox::Find(bool backward) {
    const bool found = m_editor.Find(m_text->text(), backward);
    // Find also returns false for an empty text, which is no failed search, so the message stays
    // blank then.
    m_notFound->setText(found || m_text->text().isEmpty() ? QString() : QStringLiteral("Not found"));
}

void CResultBox::mouseDoubleClickEvent(QMouseEvent* event) {
    QPlainTextEdit::mouseDoubleClickEvent(event);
    // Mouse events of a scroll area already come in viewport coordinates, so the position needs no
    // mapping.
    if (event->button() == Qt::LeftButton) emit LineActivated(cursorForPosition(event->position().toPoint()).blockNumber());
}

void CResultBox::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        emit LineActivated(textCursor().blockNumber());
        // The key that asks for the jump is not passed to the base class, so it does not act on
        // the text as well.
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}
