// Progress of an encoder plane loop: called after each row of blocks with
// the rows done and the rows of the plane. Reporting is the caller's affair;
// an empty function reports nothing.
#pragma once

#include <functional>

namespace zavro {

using RowProgress = std::function<void(int rowsDone, int rowCount)>;

}  // namespace zavro
