// The MAC text over arbitrary MAC nodes and the nodes after them: the input is a device path
// (a MAC node header is put at its start, its length from the input), ended within the buffer.
#include <Uefi.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <TestSupport/FuzzMachine.h>
#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "DeviceManagerInternal.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The machine lives until the process ends; what it holds is not a leak of the page.
  __lsan::ScopedDisabler Disabled;
  testbed::MachineConfig Config = testbed::test::LibraryMachineConfig();
  Config.VirtualClock = true;
  testbed::test::StartFuzzMachine(Config, {UefiBootServicesTableLibConstructor});
  testbed::test::UseMallocPool(gBS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 4) return 0;
  // Nodes as the input gives them, each at least 4 bytes and inside the buffer, then an end node.
  std::vector<uint8_t> Path;
  size_t At = 0;
  bool First = true;
  while (At + 4 <= Size && Path.size() < 4096) {
    size_t Length = Data[At + 2] | (Data[At + 3] << 8);
    if (Length < 4 || At + Length > Size) break;
    size_t Start = Path.size();
    Path.insert(Path.end(), Data + At, Data + At + Length);
    if (First) {
      Path[Start] = MESSAGING_DEVICE_PATH;
      Path[Start + 1] = MSG_MAC_ADDR_DP;
      First = false;
    }
    if (Path[Start] == END_DEVICE_PATH_TYPE) Path[Start] = MESSAGING_DEVICE_PATH;
    At += Length;
  }
  if (Path.empty()) return 0;
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  CHAR16 *Text = nullptr;
  if (DeviceManagerMacString(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()), &Text)) {
    size_t Length = 0;
    while (Text[Length] != 0) Length++;
    testbed::test::FuzzCheck(Length <= 3 * 32 + 4 + 5);
    FreePoolBuffer(Text);
  }
  return 0;
}
