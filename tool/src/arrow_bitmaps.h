// The four arrow bitmaps of the Advanced Monitoring dialog, drawn in code: 13 x 13 pixels in
// 16 colours, a triangle pointing up (134 grey, 135 green) or down (136 grey, 137 green) on
// light grey.
#pragma once

#include <QImage>

constexpr int IDB_ARROW_UP_GREY = 134;
constexpr int IDB_ARROW_UP_GREEN = 135;
constexpr int IDB_ARROW_DOWN_GREY = 136;
constexpr int IDB_ARROW_DOWN_GREEN = 137;

// The bitmap with that resource id; a null image for any other id.
QImage ArrowBitmap(int id);
