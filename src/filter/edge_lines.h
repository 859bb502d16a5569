// Addressing of the lines that cross a block edge, shared by the edge
// filters.
#pragma once

#include "image/pixel.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace zavro {

// Orientation of an edge: a vertical edge separates columns (the block's
// left edge), a horizontal edge separates rows (its top edge).
enum EdgeDirection : int {
    VerticalEdge = 0,
    HorizontalEdge = 1,
};

// The lines of one edge segment: q0 is the first pixel after the edge, p0 =
// q0[-across] the last one before it.
struct EdgeLines {
    uint8_t* firstQ0 = nullptr;  // q0 of the first line
    ptrdiff_t across = 0;        // from one pixel to the next across the edge
    ptrdiff_t along = 0;         // from one line to the next
};

// Locates `length` lines crossing the edge that lies before column
// (vertical) or row (horizontal) edgePos of a plane of width x height pixels
// (row stride = width), starting at row or column `start`, with `reach`
// pixels on each side. Returns false when any of those pixels lies outside
// the plane.
inline bool locateEdgeLines(uint8_t* plane, int width, int height, EdgeDirection direction, int start,
                            int edgePos, int length, int reach, EdgeLines& lines) {
    if (plane == nullptr) return false;
    const int acrossLimit = direction == VerticalEdge ? width : height;
    const int alongLimit = direction == VerticalEdge ? height : width;
    if (edgePos < reach || edgePos > acrossLimit - reach) return false;
    if (start < 0 || start > alongLimit - length) return false;
    const size_t stride = size_t(width);
    if (direction == VerticalEdge) {
        lines.firstQ0 = plane + size_t(start) * stride + size_t(edgePos);
        lines.across = 1;
        lines.along = ptrdiff_t(stride);
    } else {
        lines.firstQ0 = plane + size_t(edgePos) * stride + size_t(start);
        lines.across = ptrdiff_t(stride);
        lines.along = 1;
    }
    return true;
}

}  // namespace zavro
