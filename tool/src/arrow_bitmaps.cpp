// Arrow bitmaps 134-137, pixel by pixel.
#include "arrow_bitmaps.h"

#include <QColor>

namespace {

constexpr int kSize = 13;

// The sixteen colours of the classic 4-bit palette; the bitmaps use three of them.
constexpr QRgb kPalette[16] = {
    qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
    qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(128, 128, 128),
    qRgb(192, 192, 192), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
    qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255),
};
constexpr int kGrey = 7;
constexpr int kLightGrey = 8;
constexpr int kGreen = 10;

// The triangle's rows from its point to its base: the point on the middle column, one pixel
// wider on each side per row, the base 11 pixels wide with a pixel of background either side.
constexpr int kFirstRow = 3;
constexpr int kRows = 6;

struct Arrow {
    int id;
    bool up;
    int colour;
};
constexpr Arrow kArrows[] = {
    {IDB_ARROW_UP_GREY, true, kGrey},
    {IDB_ARROW_UP_GREEN, true, kGreen},
    {IDB_ARROW_DOWN_GREY, false, kGrey},
    {IDB_ARROW_DOWN_GREEN, false, kGreen},
};

}  // namespace

QImage ArrowBitmap(int id) {
    for (const Arrow& arrow : kArrows) {
        if (arrow.id != id) continue;
        QImage image(kSize, kSize, QImage::Format_Indexed8);
        image.setColorTable(QList<QRgb>(std::begin(kPalette), std::end(kPalette)));
        image.fill(kLightGrey);
        for (int row = 0; row < kRows; ++row) {
            const int y = arrow.up ? kFirstRow + row : kSize - 1 - kFirstRow - row;
            for (int x = kSize / 2 - row; x <= kSize / 2 + row; ++x) image.setPixel(x, y, arrow.colour);
        }
        return image;
    }
    return {};
}
