// The dump reader over arbitrary text: it must never read out of bounds or loop, and what it
// accepts must be self-consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <Testbed/HobDump.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Text(reinterpret_cast<const char *>(Data), Size);
  testbed::HobDump Dump = testbed::ParseHobDump(Text);
  if (Dump.Complete && (Dump.Count != Dump.Lines.size() || (Dump.Ok && !Dump.Reason.empty()))) {
    std::abort();
  }
  for (const testbed::HobDumpLine &Line : Dump.Lines) {
    (void)Line.Number("len");
  }
  return 0;
}
