#include "app/cli.h"

#include <cstdio>

namespace zavro {

int runCommandLine(int, char**) {
    std::printf("Error: not built yet\n");
    return 1;
}

}  // namespace zavro
