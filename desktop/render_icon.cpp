// Writes the tool's own icon as the desktop's icon files: the scalable SVG and a PNG at every
// size asked for.
// Usage: render_icon <output folder> <basename> <size>...
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "icon.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: render_icon <output folder> <basename> <size>...\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    const std::string folder = argv[1];
    const std::string base = folder + "/" + argv[2];

    const std::string svg = ToolIconSvg();
    FILE* file = std::fopen((base + ".svg").c_str(), "w");
    if (file == nullptr || std::fwrite(svg.data(), 1, svg.size(), file) != svg.size() || std::fclose(file) != 0) {
        std::fprintf(stderr, "render_icon: cannot write %s.svg\n", base.c_str());
        return 1;
    }
    for (const char* text : std::span(argv + 3, argv + argc)) {
        const int size = std::atoi(text);
        const std::string path = base + "-" + std::to_string(size) + ".png";
        if (size <= 0 || !DrawToolIcon(size).save(QString::fromStdString(path), "PNG")) {
            std::fprintf(stderr, "render_icon: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
