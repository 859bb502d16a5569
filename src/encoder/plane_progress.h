// Progress of an encoder plane loop: called with the units done and the
// units of the plane, after each macroblock of luma and each row of 8x8
// blocks of chroma. Reporting is the caller's affair; an empty function
// reports nothing.
#pragma once

#include <functional>

namespace zavro {

using RowProgress = std::function<void(int done, int total)>;

}  // namespace zavro
