// The application icon (resource 128): a brick with its infrared window, drawn in code.
#pragma once

#include <QIcon>

QIcon ToolIcon();
