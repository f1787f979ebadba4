// The application icon (resource 128): a brick with its infrared window, drawn in code from
// one table of shapes, so that the window icon and the desktop's icon files never differ.
#pragma once

#include <QIcon>
#include <QImage>

#include <string>

// The icon at size x size pixels, on a transparent ground.
QImage DrawToolIcon(int size);

// The same drawing as scalable SVG text.
std::string ToolIconSvg();

// The icon at the sizes a window manager asks for.
QIcon ToolIcon();
