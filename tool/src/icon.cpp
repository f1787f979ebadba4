// Draws the application icon as pixels at any size and as SVG.
#include "icon.h"

#include <QColor>
#include <QPainter>
#include <QPixmap>
#include <QRectF>

#include <cstdio>

namespace {

// Walks kShapes in two ways: DrawToolIcon paints each shape with QPainter on a scaled canvas, and
// ToolIconSvg prints it as an element. Both must read the fields alike, so a new kind of shape
// needs a branch in each. ToolIcon collects four painted sizes.
constexpr int kCanvas = 32;  // the drawing's own units; each picture scales them

struct Shape {
    enum Kind { kRect, kCircle } kind;
    double x, y, w, h;   // a circle's centre is x, y and its radius w
    double radius;       // corner radius of a rectangle
    const char* fill;
    const char* stroke;  // null: none
    double strokeWidth;
};

// Back to front.
constexpr Shape kShapes[] = {
    {Shape::kRect,   3, 9, 26, 18, 3, "#fac814", "#785a00", 1.5},  // body
    {Shape::kRect,   7, 4, 7, 6, 1.5, "#fac814", "#785a00", 1.5},  // studs
    {Shape::kRect,   18, 4, 7, 6, 1.5, "#fac814", "#785a00", 1.5},
    {Shape::kRect,   8, 14, 16, 8, 2, "#282832", nullptr, 0},      // infrared window
    {Shape::kCircle, 12, 18, 2, 0, 0, "#dc2828", nullptr, 0},      // its two lights
    {Shape::kCircle, 20, 18, 2, 0, 0, "#dc2828", nullptr, 0},
};

}  // namespace

QImage DrawToolIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so the ground must be cleared before painting.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // At size 48 the factor is 1.5: the body's 26 units become 39 pixels and its outline 2.25.
    painter.scale(static_cast<double>(size) / kCanvas, static_cast<double>(size) / kCanvas);
    for (const Shape& s : kShapes) {
        painter.setBrush(QColor(s.fill));
        // A painter starts with a solid pen and keeps the last one set, so a shape without a
        // stroke needs NoPen or it would gain an outline.
        painter.setPen(s.stroke != nullptr ? QPen(QColor(s.stroke), s.strokeWidth) : QPen(Qt::NoPen));
        if (s.kind == Shape::kRect) {
            painter.drawRoundedRect(QRectF(s.x, s.y, s.w, s.h), s.radius, s.radius);
        } else {
            painter.drawEllipse(QPointF(s.x, s.y), s.w, s.w);
        }
    }
    painter.end();
    return image;
}

std::string ToolIconSvg() {
    // The 32s in this header repeat kCanvas and must change with it.
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" viewBox=\"0 0 32 32\">\n";
    // Each piece must stay below 256 characters, or snprintf would cut it short and leave a broken
    // tag.
    char line[256];
    for (const Shape& s : kShapes) {
        if (s.kind == Shape::kRect) {
            std::snprintf(line, sizeof line, "  <rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" rx=\"%g\" fill=\"%s\"",
                          s.x, s.y, s.w, s.h, s.radius, s.fill);
        } else {
            std::snprintf(line, sizeof line, "  <circle cx=\"%g\" cy=\"%g\" r=\"%g\" fill=\"%s\"", s.x, s.y, s.w,
                          s.fill);
        }
        svg += line;
        // Without a stroke attribute SVG draws no outline, which matches NoPen in DrawToolIcon.
        if (s.stroke != nullptr) {
            std::snprintf(line, sizeof line, " stroke=\"%s\" stroke-width=\"%g\"", s.stroke, s.strokeWidth);
            svg += line;
        }
        svg += "/>\n";
    }
    return svg + "</svg>\n";
}

QIcon ToolIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 64}) icon.addPixmap(QPixmap::fromImage(DrawToolIcon(size)));
    return icon;
}
