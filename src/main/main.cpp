#include <cstdio>

#include "executable_path.hpp"

int main() {
  // Before anything else, so that the path names the file this process runs from.
  determine_executable_path();
  std::fputs("Orlin Video Converter: the window is not built yet\n", stderr);
  return 0;
}
