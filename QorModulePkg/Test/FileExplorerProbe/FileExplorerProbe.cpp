// File explorer probe: runs FileExplorerChooseFile inside a real image and prints what came of
// it. Its arguments, in any order:
//   root <path>    start in the directory a device path (as text) names, not at the volumes
//   type <filter>  the file-type filter, e.g. ".efi"
//   stay           the chosen-file function answers FALSE once (the explorer stays), then TRUE
//   chooser        hand the chosen files to the function only (no File output)
//   bare           first install a file system whose root has no volume-label information
// Prints, on the console and as "FileExplorerProbe: ..." lines of the debug log, every path the
// function was given as "chosen: <path>", then "ChooseFile: <status>" and "File: <path>" (or
// "File: none").
#include <Uefi.h>

#include <Guid/FileInfo.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FileExplorerLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>

namespace {

UINTN mStays = 0;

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

VOID PrintPath(CONST CHAR16 *What, EFI_DEVICE_PATH_PROTOCOL *Path) {
  CHAR16 *Text = Path != NULL ? DevicePathToText(Path, FALSE, FALSE) : NULL;
  ConsolePrint(u"%s: %s\r\n", What, Text != NULL ? Text : u"none");
  DebugMessage(DEBUG_INFO, "FileExplorerProbe: %s: %s\n", What, Text != NULL ? Text : u"none");
  if (Text != NULL) {
    FreePoolBuffer(Text);
  }
}

BOOLEAN EFIAPI OnChosen(EFI_DEVICE_PATH_PROTOCOL *Path) {
  PrintPath(u"chosen", Path);
  if (mStays > 0) {
    mStays--;
    return FALSE;
  }
  return TRUE;
}

// A file system whose root lists nothing and has no volume-label information.
EFI_STATUS EFIAPI BareOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **New, CHAR16 *Name, UINT64 Mode, UINT64 Attr) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI BareClose(EFI_FILE_PROTOCOL *This) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI BareRead(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
  *Size = 0;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI BareSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI BareGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type, UINTN *Size, VOID *Buffer) {
  return EFI_UNSUPPORTED;
}
EFI_FILE_PROTOCOL mBareRoot;
EFI_STATUS EFIAPI BareOpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root) {
  *Root = &mBareRoot;
  return EFI_SUCCESS;
}
EFI_SIMPLE_FILE_SYSTEM_PROTOCOL mBareFs;
struct {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
} mBarePath;

VOID InstallBareFileSystem() {
  mBareRoot.Revision = EFI_FILE_PROTOCOL_REVISION;
  mBareRoot.Open = BareOpen;
  mBareRoot.Close = BareClose;
  mBareRoot.Read = BareRead;
  mBareRoot.SetPosition = BareSetPosition;
  mBareRoot.GetInfo = BareGetInfo;
  mBareFs.Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION;
  mBareFs.OpenVolume = BareOpenVolume;
  mBarePath.Vendor.Header.Type = HARDWARE_DEVICE_PATH;
  mBarePath.Vendor.Header.SubType = HW_VENDOR_DP;
  SetDevicePathNodeLength(&mBarePath.Vendor.Header, sizeof(VENDOR_DEVICE_PATH));
  mBarePath.Vendor.Guid = {0x5B1D3E72, 0x9A40, 0x4C8E, {0xB6, 0x21, 0x0F, 0x3A, 0x7C, 0x55, 0xE9, 0x18}};
  SetDevicePathEndNode(&mBarePath.End);
  EFI_HANDLE Handle = NULL;
  gBS->InstallMultipleProtocolInterfaces(&Handle, &gEfiDevicePathProtocolGuid, &mBarePath,
                                         &gEfiSimpleFileSystemProtocolGuid, &mBareFs, NULL);
}

}  // namespace

EFI_STATUS EFIAPI FileExplorerProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded)) ||
      Loaded->LoadOptions == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CONST CHAR16 *Text = (CONST CHAR16 *)Loaded->LoadOptions;
  CHAR16 *Word = NextWord(&Text);  // the image's own name
  EFI_DEVICE_PATH_PROTOCOL *Root = NULL;
  CHAR16 *Type = NULL;
  BOOLEAN Chooser = FALSE;
  while (Word != NULL) {
    FreePoolBuffer(Word);
    Word = NextWord(&Text);
    if (Word == NULL) {
      break;
    }
    if (StrCompare(Word, u"root") == 0 || StrCompare(Word, u"type") == 0) {
      CHAR16 *Argument = NextWord(&Text);
      if (Argument == NULL) {
        break;
      }
      if (Word[0] == L'r') {
        Root = TextToDevicePath(Argument);
        FreePoolBuffer(Argument);
      } else {
        Type = Argument;
      }
    } else if (StrCompare(Word, u"stay") == 0) {
      mStays = 1;
      Chooser = TRUE;
    } else if (StrCompare(Word, u"chooser") == 0) {
      Chooser = TRUE;
    } else if (StrCompare(Word, u"bare") == 0) {
      InstallBareFileSystem();
    }
  }
  EFI_DEVICE_PATH_PROTOCOL *File = NULL;
  EFI_STATUS Status = FileExplorerChooseFile(Root, Type, Chooser ? OnChosen : NULL, mStays > 0 || !Chooser ? &File : NULL);
  ConsolePrint(u"ChooseFile: %r\r\n", Status);
  DebugMessage(DEBUG_INFO, "FileExplorerProbe: ChooseFile: %r\n", Status);
  PrintPath(u"File", File);
  if (File != NULL) {
    FreePoolBuffer(File);
  }
  if (Root != NULL) {
    FreePoolBuffer(Root);
  }
  if (Type != NULL) {
    FreePoolBuffer(Type);
  }
  return EFI_SUCCESS;
}
