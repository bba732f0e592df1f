// The `testbed` program's entry.
#include <Testbed/Core.h>

int main(int argc, char **argv) { testbed::EndProgram(testbed::TestbedMain(argc, argv)); }
