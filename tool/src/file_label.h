// The file-name label of the main window: a name too long for it is shown with its middle left
// out, so that its start and its extension stay readable, and the whole name is its tooltip.
// Its text stays the whole name, which is what a screen reader reads.
#pragma once

#include <QLabel>

class CFileLabel final : public QLabel {
    Q_OBJECT

public:
    CFileLabel(const QString& text, QWidget* parent);

    // The text as drawn: the whole text, or its start and end around an ellipsis.
    QString ShownText() const;
    // As wide as the window gives it, whatever the name: a long name is elided, not widened for.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};
