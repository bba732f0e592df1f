// Self-test image of the load-option, network and emulator-interface client libraries: runs a
// table of checks inside a real PE32+ image (the client's constructor ran before the entry; the
// file lookup and reads go through the trapped ports and DMA; a boot option is added, gathered
// and found through the runtime services; the network map and address tests), prints
// "ClientLibSelfTest: <n> checks, <m> failed" and the name of each failed check, and returns
// EFI_SUCCESS when all hold, EFI_ABORTED otherwise. The runner starts it with the file
// "etc/selftest" = "hello" and reads the Boot#### variable it leaves with efibootmgr.
#include <Uefi.h>

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Library/PrintLib.h>
#include <Library/ToviFwCfgLib.h>
#include <Library/UefiBootManagerLib.h>

namespace {

BOOLEAN FindsAndReadsAFile() {
#if QOR_RELEASE_OLDER
  BOOLEAN TransportOk = !FwCfgDmaSupported();
#else
  BOOLEAN TransportOk = FwCfgDmaSupported();
#endif
  FIRMWARE_CONFIG_ITEM Item = 0;
  UINTN Size = 0;
  if (!FwCfgIsAvailable() || !TransportOk || FwCfgFindFile("etc/selftest", &Item, &Size) != EFI_SUCCESS || Size != 5) {
    return FALSE;
  }
  CHAR8 Text[5];
  FwCfgSelectItem(Item);
  return FwCfgReadBytes(sizeof(Text), Text) == EFI_SUCCESS && CompareMem(Text, "hello", 5) == 0 &&
         FwCfgFindFile("etc/missing", &Item, &Size) == EFI_NOT_FOUND && !FwCfgS3Enabled();
}

BOOLEAN AddsGathersAndFindsABootOption() {
  EFI_DEVICE_PATH_PROTOCOL *FilePath =
      TextToDevicePath(u"PciRoot(0x0)/Pci(0x1,0x1)/HD(1,MBR,0x51AE0001,0x800,0x1FF800)/\\EFI\\BOOT\\BOOTX64.EFI");
  if (FilePath == NULL) {
    return FALSE;
  }
  BOOT_MANAGER_LOAD_OPTION Option;
  CONST UINT8 Data[] = {'s', 0, 'e', 0, 'l', 0, 'f', 0};
  BOOLEAN Ok = EfiBootManagerInitLoadOption(&Option, LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot,
                                            LOAD_OPTION_ACTIVE, u"Self test", FilePath, Data, sizeof(Data)) == EFI_SUCCESS;
  FreePoolBuffer(FilePath);
  if (!Ok) {
    return FALSE;
  }
  Ok = EfiBootManagerAddLoadOptionVariable(&Option, 0) == EFI_SUCCESS;
  UINTN Count = 0;
  BOOT_MANAGER_LOAD_OPTION *Options = EfiBootManagerGetLoadOptions(&Count, LoadOptionTypeBoot);
  Ok = Ok && Options != NULL && EfiBootManagerFindLoadOption(&Option, Options, Count) >= 0 &&
       Options[EfiBootManagerFindLoadOption(&Option, Options, Count)].OptionNumber == Option.OptionNumber;
  if (Options != NULL) {
    EfiBootManagerFreeLoadOptions(Options, Count);
  }
  EfiBootManagerFreeLoadOption(&Option);
  return Ok;
}

BOOLEAN KeepsAMapAndTestsAddresses() {
  NET_MAP Map;
  NetMapInit(&Map);
  BOOLEAN Ok = TRUE;
  for (UINTN Key = 1; Key <= 65 && Ok; Key++) {
    Ok = NetMapInsertTail(&Map, (VOID *)Key, (VOID *)(Key * 2)) == EFI_SUCCESS;
  }
  NET_MAP_ITEM *Item = NetMapFindKey(&Map, (VOID *)65);
  Ok = Ok && Item != NULL && Item->Value == (VOID *)130 && Map.Count == 65;
  NetMapClean(&Map);
  return Ok && NetGetMaskLength(0xFFFFFF00) == 24 && NetIp4IsUnicast(0xC0A80101, 0xFFFFFF00) &&
         NetAddChecksum(0xFFFF, 0x0001) == 0x0001;
}

struct Check {
  CONST CHAR16 *Name;
  BOOLEAN (*Run)();
};

CONST Check kChecks[] = {
    {u"emulator file", FindsAndReadsAFile},
    {u"boot option", AddsGathersAndFindsABootOption},
    {u"network map", KeepsAMapAndTestsAddresses},
};

}  // namespace

EFI_STATUS EFIAPI ClientLibSelfTestMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  UINTN Failed = 0;
  CHAR16 Line[96];
  for (CONST Check &C : kChecks) {
    if (!C.Run()) {
      Failed++;
      PrintToUnicodeBuffer(Line, sizeof(Line), u"ClientLibSelfTest: %s failed\r\n", C.Name);
      SystemTable->ConOut->OutputString(SystemTable->ConOut, Line);
    }
  }
  PrintToUnicodeBuffer(Line, sizeof(Line), u"ClientLibSelfTest: %u checks, %u failed\r\n",
                       (UINT32)ARRAY_SIZE(kChecks), (UINT32)Failed);
  SystemTable->ConOut->OutputString(SystemTable->ConOut, Line);
  return Failed == 0 ? EFI_SUCCESS : EFI_ABORTED;
}
