// Eliding the middle of a long file name.
#include "file_label.h"

#include <QPainter>

// Fits a text to whatever width the layout gives: each paint shortens it afresh for the current
// width and offers the whole text as tooltip only when something was left out.
CFileLabel::CFileLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

QSize CFileLabel::sizeHint() const { return {0, QLabel::sizeHint().height()}; }

QString CFileLabel::ShownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

void CFileLabel::paintEvent(QPaintEvent*) {
    const QString shown = ShownText();
    setToolTip(shown == text() ? QString() : text());
    QPainter painter(this);
    // QLabel's own painting would draw the unshortened text, so it is not called and the frame is
    // drawn here.
    drawFrame(&painter);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    painter.drawText(contentsRect(), static_cast<int>(alignment()), shown);
}
