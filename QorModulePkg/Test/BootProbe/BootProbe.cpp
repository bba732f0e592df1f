// Boot probe: runs the boot-manager library inside a real image. Its arguments are steps, done
// in order:
//   connect      connect everything; print "connect: ConIn ConOut ErrOut" with the status of each
//   refresh      refresh the boot options
//   list         print "Boot####: <description>" for each option of "BootOrder" ("[auto]" marks
//                an auto-created one)
//   boot ####    boot that Boot#### (hex); print "Boot####: <status>" and "exit data: <text>"
//   file <path>  boot a device path given as text (a temporary option); print "file: <status>"
//   data <text>  the optional data of the next file boots (UCS-2 text, each ',' read as a blank)
//   origin       print "origin: <path>", the device path of the device this image came from
//   health       print "health: <controller> <status>" for each driver-health record
//   ramdisks     print "ramdisks: N", the block devices whose path holds a RAM-disk node
//   paths <text> print "path: <path>" for each handle whose device path's text starts with text
// Unknown steps print "unknown step: <word>". Returns EFI_SUCCESS.
#include <Uefi.h>

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DriverHealth.h>
#include <Protocol/BlockIo.h>
#include <Protocol/LoadedImage.h>

namespace {

constexpr EFI_GUID kAutoCreated = AUTO_CREATED_BOOT_OPTION_GUID;

// The next blank-separated word of *Text (a new string), or NULL at the end.
CHAR16 *NextWord(CONST CHAR16 **Text) {
  CONST CHAR16 *At = *Text;
  while (*At == L' ') {
    At++;
  }
  if (*At == 0) {
    return NULL;
  }
  CONST CHAR16 *End = At;
  while (*End != 0 && *End != L' ') {
    End++;
  }
  UINTN Length = (UINTN)(End - At);
  CHAR16 *Word = (CHAR16 *)AllocateZeroedPool((Length + 1) * sizeof(CHAR16));
  if (Word != NULL) {
    CopyMem(Word, At, Length * sizeof(CHAR16));
  }
  *Text = End;
  return Word;
}

VOID ReportBoot(CONST CHAR16 *What, BOOT_MANAGER_LOAD_OPTION *Option) {
  EfiBootManagerBoot(Option);
  ConsolePrint(u"%s: %r\r\n", What, Option->BootStatus);
  if (Option->BootExitData != NULL) {
    ConsolePrint(u"exit data: %s\r\n", Option->BootExitData);
    FreePoolBuffer(Option->BootExitData);
    Option->BootExitData = NULL;
  }
}

VOID List() {
  UINTN Count = 0;
  BOOT_MANAGER_LOAD_OPTION *Options = EfiBootManagerGetLoadOptions(&Count, LoadOptionTypeBoot);
  for (UINTN Index = 0; Index < Count; Index++) {
    BOOLEAN Auto = Options[Index].OptionalDataSize == sizeof(EFI_GUID) &&
                   CompareGuid((EFI_GUID *)Options[Index].OptionalData, &kAutoCreated);
    ConsolePrint(u"Boot%04X: %s%s\r\n", (UINT32)Options[Index].OptionNumber, Options[Index].Description,
                 Auto ? u" [auto]" : u"");
  }
  EfiBootManagerFreeLoadOptions(Options, Count);
}

VOID Connect() {
  EfiBootManagerConnectAll();
  EFI_STATUS In = EfiBootManagerConnectConsoleVariable(ConIn);
  EFI_STATUS Out = EfiBootManagerConnectConsoleVariable(ConOut);
  EFI_STATUS Err = EfiBootManagerConnectConsoleVariable(ErrOut);
  ConsolePrint(u"connect: %r %r %r\r\n", In, Out, Err);
}

VOID BootNumber(CONST CHAR16 *Hex) {
  UINTN Number = 0;
  CHAR16 Name[16];
  if (EFI_ERROR(StrHexToUintnS(Hex, NULL, &Number)) || Number > 0xFFFF) {
    ConsolePrint(u"bad option number: %s\r\n", Hex);
    return;
  }
  PrintToUnicodeBuffer(Name, sizeof(Name), u"Boot%04X", (UINT32)Number);
  BOOT_MANAGER_LOAD_OPTION Option;
  EFI_STATUS Status = EfiBootManagerReadLoadOptionFromVariable(Name, &Option);
  if (EFI_ERROR(Status)) {
    ConsolePrint(u"%s: %r\r\n", Name, Status);
    return;
  }
  ReportBoot(Name, &Option);
  EfiBootManagerFreeLoadOption(&Option);
}

VOID BootFile(CONST CHAR16 *Text, CONST CHAR16 *Data) {
  EFI_DEVICE_PATH_PROTOCOL *Path = TextToDevicePath(Text);
  if (Path == NULL) {
    ConsolePrint(u"bad device path: %s\r\n", Text);
    return;
  }
  UINT32 DataSize = Data != NULL ? (UINT32)StrSize(Data) : 0;
  BOOT_MANAGER_LOAD_OPTION Option;
  if (!EFI_ERROR(EfiBootManagerInitLoadOption(&Option, LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot,
                                              LOAD_OPTION_ACTIVE, u"probe file", Path, (UINT8 *)Data, DataSize))) {
    ReportBoot(u"file", &Option);
    EfiBootManagerFreeLoadOption(&Option);
  }
  FreePoolBuffer(Path);
}

VOID Health() {
  static CONST CHAR16 *CONST kStatus[] = {u"Healthy", u"RepairRequired", u"ConfigurationRequired",
                                         u"Failed", u"ReconnectRequired", u"RebootRequired"};
  UINTN Count = 0;
  BOOT_MANAGER_DRIVER_HEALTH_INFO *Info = EfiBootManagerGetDriverHealthInfo(&Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_COMPONENT_NAME2_PROTOCOL *Names = NULL;
    CHAR16 *Name = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Info[Index].DriverHealthHandle, &gEfiComponentName2ProtocolGuid,
                                      (VOID **)&Names)) ||
        EFI_ERROR(Names->GetControllerName(Names, Info[Index].ControllerHandle, Info[Index].ChildHandle,
                                           (CHAR8 *)"en", &Name))) {
      Name = (CHAR16 *)u"?";
    }
    UINTN Status = (UINTN)Info[Index].HealthStatus;
    ConsolePrint(u"health: %s %s\r\n", Name, Status < ARRAY_SIZE(kStatus) ? kStatus[Status] : u"?");
  }
  EfiBootManagerFreeDriverHealthInfo(Info, Count);
}

VOID RamDisks() {
  UINTN Count = 0, RamDiskCount = 0;
  EFI_HANDLE *Handles = NULL;
  if (!EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiBlockIoProtocolGuid, NULL, &Count, &Handles))) {
    for (UINTN Index = 0; Index < Count; Index++) {
      for (EFI_DEVICE_PATH_PROTOCOL *Node = DevicePathFromHandle(Handles[Index]); Node != NULL && !IsDevicePathEnd(Node);
           Node = NextDevicePathNode(Node)) {
        if (DevicePathType(Node) == MEDIA_DEVICE_PATH && DevicePathSubType(Node) == MEDIA_RAM_DISK_DP) {
          RamDiskCount++;
          break;
        }
      }
    }
    FreePoolBuffer(Handles);
  }
  ConsolePrint(u"ramdisks: %u\r\n", (UINT32)RamDiskCount);
}

VOID Paths(CONST CHAR16 *Prefix) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiDevicePathProtocolGuid, NULL, &Count, &Handles))) {
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    CHAR16 *Text = DevicePathToText(DevicePathFromHandle(Handles[Index]), FALSE, FALSE);
    if (Text != NULL && StrnCompare(Text, Prefix, StrLen(Prefix)) == 0) {
      ConsolePrint(u"path: %s\r\n", Text);
    }
    if (Text != NULL) {
      FreePoolBuffer(Text);
    }
  }
  FreePoolBuffer(Handles);
}

VOID Origin(EFI_LOADED_IMAGE_PROTOCOL *Loaded) {
  EFI_DEVICE_PATH_PROTOCOL *Path = Loaded->DeviceHandle != NULL ? DevicePathFromHandle(Loaded->DeviceHandle) : NULL;
  CHAR16 *Text = Path != NULL ? DevicePathToText(Path, FALSE, FALSE) : NULL;
  ConsolePrint(u"origin: %s\r\n", Text != NULL ? Text : u"none");
  if (Text != NULL) {
    FreePoolBuffer(Text);
  }
}

}  // namespace

EFI_STATUS EFIAPI BootProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded)) ||
      Loaded->LoadOptions == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CONST CHAR16 *Text = (CONST CHAR16 *)Loaded->LoadOptions;
  CHAR16 *Word = NextWord(&Text);  // the image's own name
  CHAR16 *Data = NULL;             // the next file boots' optional data
  while (Word != NULL) {
    FreePoolBuffer(Word);
    Word = NextWord(&Text);
    if (Word == NULL) {
      break;
    }
    if (StrCompare(Word, u"connect") == 0) {
      Connect();
    } else if (StrCompare(Word, u"refresh") == 0) {
      EfiBootManagerRefreshAllBootOptions();
    } else if (StrCompare(Word, u"list") == 0) {
      List();
    } else if (StrCompare(Word, u"origin") == 0) {
      Origin(Loaded);
    } else if (StrCompare(Word, u"health") == 0) {
      Health();
    } else if (StrCompare(Word, u"ramdisks") == 0) {
      RamDisks();
    } else if (StrCompare(Word, u"boot") == 0 || StrCompare(Word, u"file") == 0 || StrCompare(Word, u"data") == 0 ||
               StrCompare(Word, u"paths") == 0) {
      BOOLEAN IsFile = Word[0] == L'f';
      BOOLEAN IsData = Word[0] == L'd';
      CHAR16 *Argument = NextWord(&Text);
      if (Argument == NULL) {
        ConsolePrint(u"%s needs an argument\r\n", Word);
        continue;
      }
      if (IsData) {
        for (CHAR16 *At = Argument; *At != 0; At++) {
          *At = *At == L',' ? L' ' : *At;
        }
        if (Data != NULL) {
          FreePoolBuffer(Data);
        }
        Data = Argument;
        continue;
      }
      if (Word[0] == L'p') {
        Paths(Argument);
      } else if (IsFile) {
        BootFile(Argument, Data);
      } else {
        BootNumber(Argument);
      }
      FreePoolBuffer(Argument);
    } else {
      ConsolePrint(u"unknown step: %s\r\n", Word);
    }
  }
  if (Data != NULL) {
    FreePoolBuffer(Data);
  }
  return EFI_SUCCESS;
}
