// The `testbed` program's entry.
#include <Testbed/Core.h>

int main(int argc, char **argv) { return testbed::TestbedMain(argc, argv); }
