// vimbo-manual: renders the user's guide from Markdown to PDF with Qt's own text layout and
// PDF writer, so that building the manual needs nothing beyond the toolkit the tool uses. Every
// page carries its number, and the PDF's outline (bookmarks) lists the sections.
// Usage: vimbo-manual SOURCE.md OUTPUT.pdf
#include <QAbstractTextDocumentLayout>
#include <QColor>
#include <QFile>
#include <QFont>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextFrame>
#include <QTextTable>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr qreal kMarginMm = 20.0;
constexpr qreal kFooterMm = 10.0;  // the page number's band at the foot of the text area
constexpr qreal kPointsPerMm = 72.0 / 25.4;

// A heading of the manual and where it stands: its page (from 0) and its distance from the
// top of the text area, in points.
struct Heading {
    int level;
    QString title;
    int page;
    qreal top;
};

// Narrows every picture wider than the text column to the column, keeping its proportions.
// Returns the pictures that could not be read.
QStringList FitImages(QTextDocument& document, qreal columnWidth) {
    struct Picture {
        int position;
        int length;
        QTextImageFormat format;
    };
    std::vector<Picture> pictures;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextImageFormat format = fragment.charFormat().toImageFormat();
            if (format.isValid()) pictures.push_back({fragment.position(), fragment.length(), format});
        }
    }
    QStringList missing;
    for (Picture& picture : pictures) {
        const QImage image = document.resource(QTextDocument::ImageResource, QUrl(picture.format.name())).value<QImage>();
        if (image.isNull()) {
            missing << picture.format.name();
            continue;
        }
        const qreal width = qMin<qreal>(image.width(), columnWidth);
        picture.format.setWidth(width);
        picture.format.setHeight(width * image.height() / image.width());
        QTextCursor cursor(&document);
        cursor.setPosition(picture.position);
        cursor.setPosition(picture.position + picture.length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(picture.format);
    }
    return missing;
}

// Tables with single rules and room in the cells; code blocks on a light background.
void Style(QTextDocument& document) {
    for (QTextFrame* frame : document.rootFrame()->childFrames()) {
        auto* table = qobject_cast<QTextTable*>(frame);
        if (table == nullptr) continue;
        QTextTableFormat format = table->format();
        format.setBorderCollapse(true);
        format.setBorder(1);
        format.setBorderBrush(QColor(160, 160, 160));
        format.setCellPadding(3);
        format.setCellSpacing(0);
        table->setFormat(format);
    }
    QTextCursor cursor(&document);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (!block.blockFormat().hasProperty(QTextFormat::BlockCodeFence)) continue;
        QTextBlockFormat format = block.blockFormat();
        format.setBackground(QColor(240, 240, 240));
        cursor.setPosition(block.position());
        cursor.setBlockFormat(format);
    }
}

// The headings of the laid-out document, with the page each falls on; pageHeight is the
// layout's page height, scale turns layout pixels into points.
std::vector<Heading> Headings(QTextDocument& document, qreal pageHeight, qreal scale) {
    std::vector<Heading> headings;
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const int level = block.blockFormat().headingLevel();
        if (level == 0) continue;
        // A heading moved to the next page keeps its block's top on the page before; its first
        // line is where it is shown.
        qreal top = layout->blockBoundingRect(block).top();
        if (block.layout() != nullptr && block.layout()->lineCount() > 0) top += block.layout()->lineAt(0).y();
        const int page = static_cast<int>(top / pageHeight);
        headings.push_back({level, block.text(), page, (top - page * pageHeight) * scale});
    }
    return headings;
}

// Paints the laid-out document page by page, each with its number centred at its foot.
void PaintPages(QTextDocument& document, QPdfWriter& writer, const QSizeF& page) {
    QPainter painter(&writer);
    const qreal scale = writer.width() / page.width();
    const QRectF footer(0, writer.height() - kFooterMm * kPointsPerMm * writer.resolution() / 72.0, writer.width(),
                        kFooterMm * kPointsPerMm * writer.resolution() / 72.0);
    QFont numberFont = document.defaultFont();
    numberFont.setPointSizeF(9);
    const int pages = document.pageCount();
    for (int i = 0; i < pages; ++i) {
        if (i > 0) writer.newPage();
        painter.save();
        painter.scale(scale, scale);
        painter.translate(0, -i * page.height());
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = QRectF(0, i * page.height(), page.width(), page.height());
        painter.setClipRect(context.clip);
        document.documentLayout()->draw(&painter, context);
        painter.restore();
        painter.setFont(numberFont);
        painter.drawText(footer, Qt::AlignHCenter | Qt::AlignBottom, QString::number(i + 1));
    }
}

// A PDF text string: UTF-16 with its byte order mark, in hex.
QByteArray PdfText(const QString& text) {
    QByteArray bytes("\xFE\xFF", 2);
    for (const QChar c : text) {
        bytes += static_cast<char>(c.unicode() >> 8);
        bytes += static_cast<char>(c.unicode() & 0xFF);
    }
    return '<' + bytes.toHex() + '>';
}

// Adds the outline of headings to the PDF in pdf as an incremental update: new outline
// objects, the catalogue again with /Outlines, and a cross-reference section for them. The
// page objects are taken from the page tree in the order of the pages. False when the file is
// not laid out as the writer lays it out.
bool AddOutline(QByteArray& pdf, const std::vector<Heading>& headings, qreal pageHeightPt, qreal marginPt) {
    const auto number = [&](const char* pattern) {
        const QRegularExpressionMatch m = QRegularExpression(QString::fromLatin1(pattern)).match(QString::fromLatin1(pdf));
        return m.hasMatch() ? m.captured(1) : QString();
    };
    const QString root = number(R"(/Root (\d+) 0 R)");
    const QString size = number(R"(/Size (\d+))");
    const QString previous = number(R"(startxref\s+(\d+)\s+%%EOF\s*$)");
    if (root.isEmpty() || size.isEmpty() || previous.isEmpty()) return false;
    const QRegularExpressionMatch catalogue =
        QRegularExpression(QStringLiteral("\\n%1 0 obj\\s*<<(.*?)>>\\s*endobj").arg(root),
                           QRegularExpression::DotMatchesEverythingOption)
            .match(QString::fromLatin1(pdf));
    const QRegularExpressionMatch kids =
        QRegularExpression(QStringLiteral(R"(/Type /Pages\s*/Kids\s*\[([^\]]*)\])")).match(QString::fromLatin1(pdf));
    if (!catalogue.hasMatch() || !kids.hasMatch()) return false;
    QStringList pages;
    for (const QRegularExpressionMatch& page : QRegularExpression(QStringLiteral(R"((\d+) 0 R)")).globalMatch(kids.captured(1))) {
        pages << page.captured(1);
    }

    // The outline: the sections at the top, their subsections under them; the title of the
    // whole manual (level 1) is not an entry.
    struct Item {
        int heading;
        int parent;  // index into items, -1 for the root
        std::vector<int> children;
    };
    std::vector<Item> items;
    std::vector<int> top;
    for (int i = 0; i < static_cast<int>(headings.size()); ++i) {
        const Heading& h = headings[static_cast<size_t>(i)];
        if (h.level < 2 || h.page >= pages.size()) continue;
        const int index = static_cast<int>(items.size());
        const bool nested = h.level > 2 && !top.empty();
        items.push_back({i, nested ? top.back() : -1, {}});
        if (nested) items[static_cast<size_t>(top.back())].children.push_back(index);
        else top.push_back(index);
    }
    if (items.empty()) return true;

    const int first = size.toInt();  // the outline root; its items follow
    const auto object = [&](int index) { return QByteArray::number(first + 1 + index) + " 0 R"; };
    std::vector<std::pair<int, qsizetype>> offsets;
    QByteArray update = "\n";
    const auto begin = [&](int objectNumber) {
        offsets.emplace_back(objectNumber, pdf.size() + update.size());
        update += QByteArray::number(objectNumber) + " 0 obj\n<<";
    };
    const auto siblings = [&](const std::vector<int>& list) {
        return std::pair(object(list.front()), object(list.back()));
    };
    begin(first);
    const auto [firstTop, lastTop] = siblings(top);
    update += " /Type /Outlines /First " + firstTop + " /Last " + lastTop + " /Count " +
              QByteArray::number(static_cast<int>(items.size())) + " >>\nendobj\n";
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        const Item& item = items[static_cast<size_t>(i)];
        const Heading& h = headings[static_cast<size_t>(item.heading)];
        const std::vector<int>& level = item.parent < 0 ? top : items[static_cast<size_t>(item.parent)].children;
        const auto at = std::find(level.begin(), level.end(), i) - level.begin();
        begin(first + 1 + i);
        update += " /Title " + PdfText(h.title) + " /Parent " +
                  (item.parent < 0 ? QByteArray::number(first) + " 0 R" : object(item.parent));
        if (at > 0) update += " /Prev " + object(level[static_cast<size_t>(at - 1)]);
        if (at + 1 < static_cast<qsizetype>(level.size())) update += " /Next " + object(level[static_cast<size_t>(at + 1)]);
        if (!item.children.empty()) {
            const auto [firstChild, lastChild] = siblings(item.children);
            update += " /First " + firstChild + " /Last " + lastChild + " /Count -" +
                      QByteArray::number(static_cast<int>(item.children.size()));
        }
        const qreal y = pageHeightPt - marginPt - h.top;
        update += " /Dest [" + pages[h.page].toLatin1() + " 0 R /XYZ null " + QByteArray::number(y, 'f', 1) +
                  " null] >>\nendobj\n";
    }
    begin(root.toInt());
    update += catalogue.captured(1).toLatin1() + " /Outlines " + QByteArray::number(first) +
              " 0 R /PageMode /UseOutlines >>\nendobj\n";

    const qsizetype xref = pdf.size() + update.size();
    update += "xref\n";
    std::sort(offsets.begin(), offsets.end());
    for (size_t i = 0; i < offsets.size();) {
        size_t run = i;
        while (run + 1 < offsets.size() && offsets[run + 1].first == offsets[run].first + 1) ++run;
        update += QByteArray::number(offsets[i].first) + ' ' + QByteArray::number(static_cast<int>(run - i + 1)) + '\n';
        for (; i <= run; ++i) update += QByteArray::number(offsets[i].second).rightJustified(10, '0') + " 00000 n \n";
    }
    update += "trailer\n<< /Size " + QByteArray::number(first + 1 + static_cast<int>(items.size())) + " /Root " +
              root.toLatin1() + " 0 R";
    const QString info = number(R"(/Info (\d+) 0 R)");
    if (!info.isEmpty()) update += " /Info " + info.toLatin1() + " 0 R";
    update += " /Prev " + previous.toLatin1() + " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    pdf += update;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: vimbo-manual SOURCE.md OUTPUT.pdf\n");
        return 2;
    }
    QFile source(QString::fromLocal8Bit(argv[1]));
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "vimbo-manual: cannot read %s: %s\n", argv[1], qPrintable(source.errorString()));
        return 1;
    }

    QTextDocument document;
    document.setBaseUrl(QUrl::fromLocalFile(QFileInfo(source).absolutePath() + "/"));
    document.setDefaultFont(QFont("DejaVu Sans", 10));
    document.setMarkdown(QString::fromUtf8(source.readAll()));
    Style(document);

    const QString output = QString::fromLocal8Bit(argv[2]);
    const QString partial = output + ".partial";
    std::vector<Heading> headings;
    qreal pageHeight = 0;
    {
        QPdfWriter writer(partial);
        writer.setTitle("Vimbo Tool: user's guide");
        writer.setCreator("vimbo-manual");
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm),
                                         QPageLayout::Millimeter));
        // Laid out in the screen pixels the pictures were taken in; the painter scales to the page.
        const QSizeF column = writer.pageLayout().paintRectPixels(96).size();
        const QStringList missing = FitImages(document, column.width());
        if (!missing.isEmpty()) {
            std::fprintf(stderr, "vimbo-manual: %s: cannot read the picture %s\n", argv[1],
                         qPrintable(missing.first()));
            QFile::remove(partial);
            return 1;
        }
        // The text area less the page number's band; the layout breaks its pages to it.
        const qreal footer = kFooterMm * kPointsPerMm * 96.0 / 72.0;
        const QSizeF page(column.width(), column.height() - footer);
        document.setPageSize(page);
        PaintPages(document, writer, page);
        const qreal pageHeightPt = writer.pageLayout().fullRectPoints().height();
        headings = Headings(document, page.height(), writer.pageLayout().paintRectPoints().width() / page.width());
        pageHeight = pageHeightPt;
    }
    {
        QFile file(partial);
        QByteArray pdf;
        if (file.open(QIODevice::ReadOnly)) pdf = file.readAll();
        file.close();
        if (pdf.isEmpty() || !AddOutline(pdf, headings, pageHeight, kMarginMm * kPointsPerMm) ||
            !file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(pdf) != pdf.size() || !file.flush()) {
            std::fprintf(stderr, "vimbo-manual: cannot add the outline to %s\n", qPrintable(partial));
            QFile::remove(partial);
            return 1;
        }
    }
    // Written beside and renamed, so a half-written manual never takes the real one's place.
    QFile::remove(output);
    if (!QFile::rename(partial, output)) {
        std::fprintf(stderr, "vimbo-manual: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
