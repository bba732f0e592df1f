// File explorer probe: runs FileExplorerChooseFile inside a real image and prints what came of
// it. Its arguments, in any order:
//   root <path>    start in the directory a device path (as text) names, not at the volumes
//   type <filter>  the file-type filter, e.g. ".efi"
//   stay           the chosen-file function answers FALSE once (the explorer stays), then TRUE
//   chooser        hand the chosen files to the function only (no File output)
//   bare           first install a file system whose root has no volume-label information
//   long           first install a file system "LONG" whose root lists ".", a file whose
//                  directory entry is larger than 1,112 bytes (a 520-character name) and
//                  "after.efi"
//   mends          the explorer's callback is wrapped: the first entry chosen is preceded by
//                  questions of no entry of the page (one page back, 100 entries on) in both
//                  actions, each logged as "stale <id> <action>: <status> request <request>",
//                  and a typed folder name becomes a 30-character one before the explorer gets it
// Prints, on the console and as "FileExplorerProbe: ..." lines of the debug log, every path the
// function was given as "chosen: <path>", then "ChooseFile: <status>" and "File: <path>" (or
// "File: none").
#include <Uefi.h>

#include <Guid/CallerId.h>
#include <Guid/FileInfo.h>
#include <Guid/FileSystemVolumeLabelInfo.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FileExplorerLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/HiiConfigAccess.h>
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

// A file system "LONG" whose root lists ".", a file whose directory entry needs more than the
// explorer's 1,112-byte record, and "after.efi"; a read into a buffer too small for the next
// entry answers EFI_BUFFER_TOO_SMALL with the size it needs and stays at that entry.
constexpr UINTN kLongNameLength = 520;
CHAR16 mLongName[kLongNameLength + 1];
CONST CHAR16 *mLongEntries[] = {u".", mLongName, u"after.efi"};
UINTN mLongPosition = 0;
EFI_FILE_PROTOCOL mLongRoot;

EFI_STATUS EFIAPI LongOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **New, CHAR16 *Name, UINT64 Mode, UINT64 Attr) {
  if (StrCompare(Name, u"\\") != 0 && StrCompare(Name, u".") != 0) {
    return EFI_NOT_FOUND;
  }
  *New = &mLongRoot;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI LongRead(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
  if (mLongPosition >= ARRAY_SIZE(mLongEntries)) {
    *Size = 0;
    return EFI_SUCCESS;
  }
  CONST CHAR16 *Name = mLongEntries[mLongPosition];
  UINTN Needed = SIZE_OF_EFI_FILE_INFO + StrSize(Name);
  if (*Size < Needed) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  auto *Info = (EFI_FILE_INFO *)Buffer;
  ZeroMem(Info, Needed);
  Info->Size = Needed;
  Info->Attribute = mLongPosition == 0 ? EFI_FILE_DIRECTORY : 0;
  CopyMem(Info->FileName, Name, StrSize(Name));
  *Size = Needed;
  mLongPosition++;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI LongSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  mLongPosition = (UINTN)Position;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI LongGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type, UINTN *Size, VOID *Buffer) {
  if (!CompareGuid(Type, &gEfiFileSystemVolumeLabelInfoIdGuid)) {
    return EFI_UNSUPPORTED;
  }
  if (*Size < sizeof(u"LONG")) {
    *Size = sizeof(u"LONG");
    return EFI_BUFFER_TOO_SMALL;
  }
  CopyMem(Buffer, u"LONG", sizeof(u"LONG"));
  *Size = sizeof(u"LONG");
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI LongOpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root) {
  *Root = &mLongRoot;
  return EFI_SUCCESS;
}
EFI_SIMPLE_FILE_SYSTEM_PROTOCOL mLongFs;
struct {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
} mLongPath;

VOID InstallLongFileSystem() {
  for (UINTN Index = 0; Index < kLongNameLength; Index++) {
    mLongName[Index] = (CHAR16)(u'a' + Index % 26);
  }
  mLongName[kLongNameLength] = 0;
  mLongRoot.Revision = EFI_FILE_PROTOCOL_REVISION;
  mLongRoot.Open = LongOpen;
  mLongRoot.Close = BareClose;
  mLongRoot.Read = LongRead;
  mLongRoot.SetPosition = LongSetPosition;
  mLongRoot.GetInfo = LongGetInfo;
  mLongFs.Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION;
  mLongFs.OpenVolume = LongOpenVolume;
  mLongPath.Vendor.Header.Type = HARDWARE_DEVICE_PATH;
  mLongPath.Vendor.Header.SubType = HW_VENDOR_DP;
  SetDevicePathNodeLength(&mLongPath.Vendor.Header, sizeof(VENDOR_DEVICE_PATH));
  mLongPath.Vendor.Guid = {0x6C2E4F83, 0xAB51, 0x4D9F, {0xC7, 0x32, 0x10, 0x4B, 0x8D, 0x66, 0xFA, 0x29}};
  SetDevicePathEndNode(&mLongPath.End);
  EFI_HANDLE Handle = NULL;
  gBS->InstallMultipleProtocolInterfaces(&Handle, &gEfiDevicePathProtocolGuid, &mLongPath,
                                         &gEfiSimpleFileSystemProtocolGuid, &mLongFs, NULL);
}

// The explorer's configuration access (on the handle of its vendor path with this image's file
// GUID) and its package list, with the callback wrapped.
constexpr EFI_GUID kFileExplorerFormSetGuid = {0xFE561596, 0xE6BF, 0x41A6, {0x83, 0x76, 0xC7, 0x2B, 0x71, 0x98, 0x74, 0xD0}};
constexpr EFI_QUESTION_ID kFolderNameQuestion = 0x3001;
EFI_HII_CONFIG_ACCESS_PROTOCOL *mExplorerAccess = NULL;
EFI_HII_ACCESS_FORM_CALLBACK mExplorerCallback = NULL;
EFI_HII_HANDLE mExplorerHii = NULL;
BOOLEAN mStaleAsked = FALSE;

VOID AskStale(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_QUESTION_ID QuestionId) {
  constexpr EFI_BROWSER_ACTION kActions[] = {EFI_BROWSER_ACTION_CHANGING, EFI_BROWSER_ACTION_CHANGED};
  for (EFI_BROWSER_ACTION Action : kActions) {
    EFI_IFR_TYPE_VALUE Value = {};
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    EFI_STATUS Status = mExplorerCallback(This, Action, QuestionId, EFI_IFR_TYPE_ACTION, &Value, &Request);
    DebugMessage(DEBUG_INFO, "FileExplorerProbe: stale 0x%x %a: %r request %d\n", QuestionId,
                 Action == EFI_BROWSER_ACTION_CHANGING ? "changing" : "changed", Status, (INT32)Request);
  }
}

EFI_STATUS EFIAPI WrappedCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                  EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                  EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  // Before the first entry chosen on a page (a question of that page): one of the page before
  // (200 lower) and one past the page's entries (100 higher).
  if (Action == EFI_BROWSER_ACTION_CHANGING && QuestionId >= 0x8000 && !mStaleAsked) {
    mStaleAsked = TRUE;
    AskStale(This, (EFI_QUESTION_ID)(QuestionId - 200));  // the numbering of the page before
    AskStale(This, (EFI_QUESTION_ID)(QuestionId + 100));  // past the page's entries
  }
  if (Action == EFI_BROWSER_ACTION_CHANGED && QuestionId == kFolderNameQuestion && Value != NULL &&
      mExplorerHii != NULL) {
    HiiSetString(mExplorerHii, Value->string, u"abcdefghijklmnopqrstuvwxyz0123", NULL);
    DebugMessage(DEBUG_INFO, "FileExplorerProbe: typed name made 30 characters long\n");
  }
  return mExplorerCallback(This, Action, QuestionId, Type, Value, ActionRequest);
}

EFI_STATUS WrapExplorerCallback() {
  HII_VENDOR_DEVICE_PATH Path;
  HiiFillVendorDevicePath(&Path, &gEfiCallerIdGuid);
  EFI_DEVICE_PATH_PROTOCOL *Rest = &Path.VendorDevicePath.Header;
  EFI_HANDLE Handle = NULL;
  EFI_STATUS Status = gBS->LocateDevicePath(&gEfiHiiConfigAccessProtocolGuid, &Rest, &Handle);
  if (!EFI_ERROR(Status)) {
    Status = gBS->HandleProtocol(Handle, &gEfiHiiConfigAccessProtocolGuid, (VOID **)&mExplorerAccess);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HII_HANDLE *Handles = HiiGetHandles(&kFileExplorerFormSetGuid);
  if (Handles != NULL) {
    mExplorerHii = Handles[0];
    FreePoolBuffer(Handles);
  }
  mExplorerCallback = mExplorerAccess->Callback;
  mExplorerAccess->Callback = WrappedCallback;
  return EFI_SUCCESS;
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
    } else if (StrCompare(Word, u"long") == 0) {
      InstallLongFileSystem();
    } else if (StrCompare(Word, u"mends") == 0) {
      EFI_STATUS Wrapped = WrapExplorerCallback();
      DebugMessage(DEBUG_INFO, "FileExplorerProbe: callback wrapped: %r\n", Wrapped);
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
  if (mExplorerAccess != NULL) {
    mExplorerAccess->Callback = mExplorerCallback;
  }
  if (Type != NULL) {
    FreePoolBuffer(Type);
  }
  return EFI_SUCCESS;
}
