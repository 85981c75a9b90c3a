#include "start_application.hpp"

// The program takes no arguments of its own; whatever it is given is ignored.
int main() {
  return start_application();
}
