// The token classes' colours and the mnemonic descriptions of the program editor.
#include "highlighter.h"

#include <QTextDocument>

#include <algorithm>

#include "blt.h"

namespace {

// Each further change starts the wait again, so keys typed 100 ms apart lead to a single analysis,
// 250 ms after the last one.
constexpr int kAnalyseAfterMs = 250;

struct KindFormat {
    lang::TokenKind kind;
    const char* colour;
    bool bold;
    bool italic;
};
// One row per token class the editor colours; operators keep the text's colour.
constexpr KindFormat kFormats[] = {
    {lang::TokenKind::Comment, "#6a737d", false, true},
    {lang::TokenKind::Keyword, "#8250df", true, false},
    {lang::TokenKind::Mnemonic, "#0550ae", true, false},
    {lang::TokenKind::Label, "#953800", true, false},
    {lang::TokenKind::LabelReference, "#953800", false, false},
    {lang::TokenKind::Constant, "#116329", true, false},
    {lang::TokenKind::ConstantReference, "#116329", false, false},
    {lang::TokenKind::Number, "#0a7d8c", false, false},
    {lang::TokenKind::Directive, "#cf222e", false, false},
    {lang::TokenKind::IncludeName, "#0a3069", false, false},
    {lang::TokenKind::Inactive, "#8c959f", false, false},
    {lang::TokenKind::Unrecognised, "#cf222e", false, false},
};

QTextCharFormat FormatOf(lang::TokenKind kind) {
    QTextCharFormat format;
    const auto row = std::find_if(std::begin(kFormats), std::end(kFormats), [kind](const KindFormat& f) { return f.kind == kind; });
    // A kind without a row gets an empty format, which changes nothing in the text's look.
    if (row == std::end(kFormats)) return format;
    format.setForeground(QColor(QString::fromLatin1(row->colour)));
    if (row->bold) format.setFontWeight(QFont::Bold);
    format.setFontItalic(row->italic);
    if (kind == lang::TokenKind::Unrecognised) format.setUnderlineStyle(QTextCharFormat::WaveUnderline);
    return format;
}

QString Modes(uint32_t modes) {
    const bool program = (modes & BLT_MODE_PROGRAM) != 0;
    const bool direct = (modes & BLT_MODE_DIRECT) != 0;
    if (program && direct) return QStringLiteral("in programs and as a direct command");
    if (program) return QStringLiteral("in programs only");
    return direct ? QStringLiteral("as a direct command only") : QString();
}

QString Ranges(const lang::FieldInfo& field) {
    QStringList ranges;
    for (const lang::RangeInfo& range : field.ranges) {
        QString text = QStringLiteral("%1 to %2").arg(range.min).arg(range.max);
        // A source below 0 means the range is not tied to one and stands alone, as "0 to 31"; with
        // source 2 named "abc" it reads "source 2 (abc): 0 to 31". Name and text are filled in by
        // one call, so a percent sign in the name is not taken for a placeholder.
        if (range.source >= 0) text = QStringLiteral("source %1 (%2): %3").arg(range.source).arg(QString::fromStdString(range.name), text);
        ranges << text;
    }
    return ranges.join(QStringLiteral("; "));
}

}  // namespace

// Tokens are placed by UTF-8 bytes, Qt's text by UTF-16 units. The line is cut at the byte column
// and what is left is counted: in "é x" byte column 3 is character column 2, as "é" takes two
// bytes. A column past the end gives the line's length.
int CharacterColumn(const QString& line, int byteColumn) {
    return static_cast<int>(QString::fromUtf8(line.toUtf8().left(byteColumn)).size());
}

// Builds rich text, so names are escaped before they are put in. A mnemonic may have several rows;
// each adds its title, its opcode line and its operands, numbered from 1 again. Without rows the
// result is "".
QString DescribeMnemonic(const std::string& mnemonic) {
    QStringList text;
    for (const lang::RowInfo& row : lang::Describe(mnemonic)) {
        text << QStringLiteral("<b>%1</b> - %2").arg(QString::fromStdString(row.mnemonic).toHtmlEscaped(),
                                                    QString::fromStdString(row.longName).toHtmlEscaped());
        text << QStringLiteral("opcode 0x%1, %2 bytes, %3")
                    .arg(row.opcode, 2, 16, QLatin1Char('0'))
                    .arg(row.length)
                    .arg(Modes(row.modes));
        int n = 0;
        for (const lang::FieldInfo& field : row.fields) {
            QString line = QStringLiteral("&nbsp;&nbsp;%1. %2").arg(++n).arg(QString::fromStdString(field.name).toHtmlEscaped());
            if (field.sourceSelector) line += QStringLiteral(" (chooses the range of the next operand)");
            if (field.relative) line += QStringLiteral(" (a label)");
            if (const QString ranges = Ranges(field); !ranges.isEmpty()) line += QStringLiteral(": ") + ranges.toHtmlEscaped();
            text << line;
        }
    }
    return text.join(QStringLiteral("<br>"));
}

CSourceHighlighter::CSourceHighlighter(QTextDocument* document, std::function<lang::Options()> options)
    : QSyntaxHighlighter(document), m_options(std::move(options)) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(kAnalyseAfterMs);
    connect(&m_timer, &QTimer::timeout, this, &CSourceHighlighter::AnalyseNow);
    connect(document, &QTextDocument::contentsChanged, this, [this] {
        // Recolouring can raise contentsChanged too; without this test each analysis could set off
        // the next with no edit made.
        if (!m_analysing) m_timer.start();
    });
    // Colours the text already there at once instead of after the delay.
    AnalyseNow();
}

// Analyses the whole text, indexes the tokens by line, then recolours. highlightBlock and
// DescriptionAt both read m_analysis through m_lineTokens, so the two must be renewed together and
// before rehighlight. The options are fetched on each run, so a change to them counts from the
// next analysis.
void CSourceHighlighter::AnalyseNow() {
    m_timer.stop();
    const QByteArray text = document()->toPlainText().toUtf8();
    m_analysis = lang::Analyse("Proof", std::string_view(text.constData(), size_t(text.size())), m_options());
    // One half-open range of token indexes per line; equal ends mean the line has none.
    m_lineTokens.assign(size_t(document()->blockCount()), {0, 0});
    for (size_t i = 0; i < m_analysis.tokens.size(); ++i) {
        const lang::Location& at = m_analysis.tokens[i].where;
        // File 0 is the editor's text; the line number of a token from another file would point at
        // an unrelated line here.
        if (at.file != 0 || at.line < 0 || size_t(at.line) >= m_lineTokens.size()) continue;
        auto& [first, end] = m_lineTokens[size_t(at.line)];
        // The first token opens the range and later ones extend it: tokens 4, 5 and 6 give {4, 7}.
        // A token of another file in between falls inside the range too, which is why the readers
        // test file and line again.
        if (first == end) first = i;
        end = i + 1;
    }
    // Colouring changes the document's formats, which is not a change of its text.
    m_analysing = true;
    rehighlight();
    m_analysing = false;
}

void CSourceHighlighter::highlightBlock(const QString& text) {
    const int line = currentBlock().blockNumber();
    // Qt calls this right after an edit, before the new analysis. A line added beyond the last
    // analysis has no entry yet and stays plain until the timer runs out.
    if (line < 0 || size_t(line) >= m_lineTokens.size()) return;
    const auto [first, end] = m_lineTokens[size_t(line)];
    for (size_t i = first; i < end; ++i) {
        const lang::Token& token = m_analysis.tokens[i];
        if (token.where.file != 0 || token.where.line != line) continue;
        const int start = CharacterColumn(text, token.where.column);
        // The length is in bytes as well, so the end is converted by itself rather than added to
        // start.
        const int stop = CharacterColumn(text, token.where.column + token.where.length);
        setFormat(start, stop - start, FormatOf(token.kind));
    }
}

// Takes the line from 0 and the column in characters. Only mnemonics answer, and the end is
// exclusive: for one at columns 4 to 6, column 7 gives "".
QString CSourceHighlighter::DescriptionAt(int line, int column) const {
    if (line < 0 || size_t(line) >= m_lineTokens.size()) return {};
    const QString text = document()->findBlockByNumber(line).text();
    const auto [first, end] = m_lineTokens[size_t(line)];
    for (size_t i = first; i < end; ++i) {
        const lang::Token& token = m_analysis.tokens[i];
        if (token.kind != lang::TokenKind::Mnemonic || token.where.file != 0 || token.where.line != line) continue;
        const int start = CharacterColumn(text, token.where.column);
        const int stop = CharacterColumn(text, token.where.column + token.where.length);
        if (column >= start && column < stop) return DescribeMnemonic(text.mid(start, stop - start).toStdString());
    }
    return {};
}
