#pragma once

namespace zavro {

// Runs the zavro command line; returns the process exit status.
int runCommandLine(int argc, char** argv);

}  // namespace zavro
