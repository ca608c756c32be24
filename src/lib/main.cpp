#include "lib/run.hpp"

int main(int argc, char** argv) { return pelmo::run(argc, argv); }
