#pragma once

namespace pelmo {

// Builds the shell, runs setup and the event loop; returns the process exit status.
int run(int argc, char** argv);

}  // namespace pelmo
