// Draws the kit's icon, a yellow brick with its display, buttons and infrared window, from one
// table of shapes: the scalable SVG and a PNG at every size asked for, so that the two never
// differ. Usage: render_icon <output folder> <basename> <size>...
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRectF>

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

namespace {

constexpr int kCanvas = 64;  // the drawing's own units; each picture scales them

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
    {Shape::kRect,   13, 5, 10, 8, 2, "#e0a800", "#5a4300", 1.5},   // studs
    {Shape::kRect,   27, 5, 10, 8, 2, "#e0a800", "#5a4300", 1.5},
    {Shape::kRect,   41, 5, 10, 8, 2, "#e0a800", "#5a4300", 1.5},
    {Shape::kRect,   4, 10, 56, 50, 7, "#ffc820", "#5a4300", 2.5},   // body
    {Shape::kRect,   12, 18, 40, 17, 3, "#22382c", "#10201a", 1.5},  // display
    {Shape::kRect,   16, 23, 7, 7, 1, "#7ee0a0", nullptr, 0},        // digits on the display
    {Shape::kRect,   26, 23, 7, 7, 1, "#7ee0a0", nullptr, 0},
    {Shape::kRect,   36, 23, 12, 7, 1, "#3f7a58", nullptr, 0},
    {Shape::kCircle, 17, 46, 5, 0, 0, "#d8342c", "#6a120e", 1.5},    // buttons
    {Shape::kCircle, 32, 46, 4, 0, 0, "#808890", "#30343a", 1.5},
    {Shape::kCircle, 47, 46, 5, 0, 0, "#2a8a3c", "#0e3a18", 1.5},
    {Shape::kRect,   24, 55, 16, 3, 1.5, "#5a1020", nullptr, 0},     // infrared window
};

std::string Svg() {
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" viewBox=\"0 0 64 64\">\n";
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
        if (s.stroke != nullptr) {
            std::snprintf(line, sizeof line, " stroke=\"%s\" stroke-width=\"%g\"", s.stroke, s.strokeWidth);
            svg += line;
        }
        svg += "/>\n";
    }
    return svg + "</svg>\n";
}

QImage Png(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(static_cast<double>(size) / kCanvas, static_cast<double>(size) / kCanvas);
    for (const Shape& s : kShapes) {
        painter.setBrush(QColor(s.fill));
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: render_icon <output folder> <basename> <size>...\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    const std::string folder = argv[1];
    const std::string base = folder + "/" + argv[2];

    const std::string svg = Svg();
    FILE* file = std::fopen((base + ".svg").c_str(), "w");
    if (file == nullptr || std::fwrite(svg.data(), 1, svg.size(), file) != svg.size() || std::fclose(file) != 0) {
        std::fprintf(stderr, "render_icon: cannot write %s.svg\n", base.c_str());
        return 1;
    }
    for (const char* text : std::span(argv + 3, argv + argc)) {
        const int size = std::atoi(text);
        const std::string path = base + "-" + std::to_string(size) + ".png";
        if (size <= 0 || !Png(size).save(QString::fromStdString(path), "PNG")) {
            std::fprintf(stderr, "render_icon: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
