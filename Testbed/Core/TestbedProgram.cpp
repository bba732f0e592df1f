// The `testbed` program's entry.
#include <malloc.h>

#include <Testbed/Core.h>

int main(int argc, char **argv) {
  // A run is short and ends by exiting: the heap is never given back to the kernel while it runs,
  // grows a few megabytes at a time and holds large blocks too, so that memory freed by one part
  // of the start (the early phase's volumes) serves the next without a page fault for every page
  // again.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_TOP_PAD, 4 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  testbed::EndProgram(testbed::TestbedMain(argc, argv));
}
