// vimbo-manual: renders the user's guide from Markdown to PDF with Qt's own text layout and
// PDF writer, so that building the manual needs nothing beyond the toolkit the tool uses.
// Usage: vimbo-manual SOURCE.md OUTPUT.pdf
#include <QColor>
#include <QFile>
#include <QFont>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextFrame>
#include <QTextTable>
#include <QUrl>

#include <cstdio>
#include <vector>

namespace {

constexpr qreal kMarginMm = 20.0;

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
    {
        QPdfWriter writer(partial);
        writer.setTitle("Vimbo Tool: user's guide");
        writer.setCreator("vimbo-manual");
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm),
                                         QPageLayout::Millimeter));
        // Laid out in the screen pixels the pictures were taken in; print() scales to the page.
        const QSizeF column = writer.pageLayout().paintRectPixels(96).size();
        const QStringList missing = FitImages(document, column.width());
        if (!missing.isEmpty()) {
            std::fprintf(stderr, "vimbo-manual: %s: cannot read the picture %s\n", argv[1],
                         qPrintable(missing.first()));
            QFile::remove(partial);
            return 1;
        }
        document.setPageSize(column);
        document.print(&writer);
    }
    // Written beside and renamed, so a half-written manual never takes the real one's place.
    QFile::remove(output);
    if (!QFile::rename(partial, output)) {
        std::fprintf(stderr, "vimbo-manual: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
