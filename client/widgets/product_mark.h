// Our product mark (a hexagon holding a small mesh of nodes), for the logo
// block, the window and tray icon. UI thread only.
#pragma once

#include <QIcon>
#include <QPainter>
#include <QRectF>

#include "client/widgets/material.h"

namespace app {

// Draws the mark into the square `box` in the colours of a theme.
void paintProductMark(QPainter& painter, const QRectF& box, const MaterialColors& colors);

// The mark in the light theme's colours at the usual icon sizes.
QIcon productIcon();

}  // namespace app
