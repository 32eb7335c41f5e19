#pragma once
// Drawing on the surface: lines with the pen, the drawing-command language and
// the flood fill.
#include <string_view>

namespace vw {

// A solid line in the foreground colour; the pen ends on the second point.
void drawLine(float x1, float y1, float x2, float y2);

// Drawing commands: B (move without drawing), D n, L n, U n, R n, P paint,border.
void runDrawCommands(std::string_view commands);

// Paints the 4-connected region around (x, y) bounded by the border colour.
void floodFill(int x, int y, int paint, int border);

// The pixels of the line between two on-screen points, after clipping, as
// the rasteriser sets them (for the line itself and for tests).
template <typename Plot>
void rasterise(int x1, int y1, int x2, int y2, Plot plot);

}  // namespace vw

#include "services/graphics_raster.hpp"
