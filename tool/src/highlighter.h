// Colours a program's text by the assembler's own token classes. A moment after each change
// the language services analyse the text (the assembler itself, on the text and its include
// files); each line then takes the classes of its tokens. The same analysis gives the
// description of the mnemonic under the mouse.
#pragma once

#include <QString>
#include <QSyntaxHighlighter>
#include <QTimer>

#include <functional>
#include <vector>

#include "lang.h"

class CSourceHighlighter final : public QSyntaxHighlighter {
    Q_OBJECT

public:
    // options gives the include folders and the automatic include for each analysis.
    CSourceHighlighter(QTextDocument* document, std::function<lang::Options()> options);

    // Analyses the text now and colours it again; otherwise that happens a moment after a change.
    void AnalyseNow();
    const lang::Analysis& Analysis() const { return m_analysis; }

    // The description of the mnemonic at a place of the text (line from 0, column in
    // characters), from the command table; "" when no mnemonic is there.
    QString DescriptionAt(int line, int column) const;

protected:
    void highlightBlock(const QString& text) override;

private:
    QTimer m_timer;
    std::function<lang::Options()> m_options;
    lang::Analysis m_analysis;
    std::vector<std::pair<size_t, size_t>> m_lineTokens;  // per line of the text: its tokens
    bool m_analysing = false;
};

// What a mnemonic is, from the command table: each row of it with its long name, opcode,
// size and where it may stand, and every operand with its ranges. "" for an unknown word.
QString DescribeMnemonic(const std::string& mnemonic);

// The column in characters of a byte's column in a line of UTF-8 text.
int CharacterColumn(const QString& line, int byteColumn);
