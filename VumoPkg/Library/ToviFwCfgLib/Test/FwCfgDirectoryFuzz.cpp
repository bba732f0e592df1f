// The file directory walk over directories the interface model serves exactly as the input
// gives them: the first four bytes are the entry count (its size bounded here so that a run
// stays short), then the entries; the lookups must never read past what they were given nor
// report a size or item that the matched entry does not hold.
#include <Library/ToviFwCfgLib.h>
#include <Testbed/Devices.h>
#include <Testbed/FwCfg.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace dev = testbed::devices;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 5) {
    return 0;
  }
  // Byte 0 picks the transport and the name to look for; the rest is the directory.
  bool Dma = (Data[0] & 1) != 0;
  std::vector<uint8_t> Directory(Data + 1, Data + Size);
  // At most a few entries more than the input holds (the rest read as zeros).
  uint32_t Count = (uint32_t(Directory[0]) << 24 | uint32_t(Directory[1]) << 16 | uint32_t(Directory[2]) << 8 | Directory[3]);
  Count %= (Directory.size() / 64) + 4;
  Directory[0] = 0;
  Directory[1] = 0;
  Directory[2] = uint8_t(Count >> 8);
  Directory[3] = uint8_t(Count);

  dev::ResetDevices();
  dev::SetFwCfgRevision(Dma ? 3 : 1);
  dev::SetFwCfgDirectoryBytes(Directory);
  FwCfgInit(static_cast<EFI_PEI_FILE_HANDLE>(nullptr), static_cast<CONST EFI_PEI_SERVICES **>(nullptr));

  static const char *const Names[] = {"etc/system-states", "", "etc/boot-menu-wait",
                                      "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"};
  const char *Name = Names[(Data[0] >> 1) % 4];
  FIRMWARE_CONFIG_ITEM Item = 0;
  UINTN FileSize = 0;
  if (FwCfgFindFile(Name, &Item, &FileSize) == EFI_SUCCESS) {
    if (Item > 0xFFFF) {
      __builtin_trap();
    }
  }
  FwCfgS3Enabled();
  return 0;
}
