// The load command: loads driver images from files, starts them and, unless told not to,
// connects every controller after each driver that started. Images that are no drivers are
// unloaded again.
#include <Protocol/LoadedImage.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/VevaDarovLib.h>

#include "CommandOptions.h"
#include "EnvCommands.h"
#include "Level2CommandsInternal.h"

namespace {

constexpr SHELL_PARAM_CHECK kLoadParams[] = {{u"-nc", ParamFlag}, {nullptr, ParamFlag}};

// Loads every file of one argument's list; the status of the first failing load is returned
// (the later files are still loaded).
EFI_STATUS LoadFileList(EFI_SHELL_FILE_INFO *List, BOOLEAN Connect) {
  EFI_STATUS First = EFI_SUCCESS;
  for (LIST_LINK *Link = List->Link.ForwardLink; Link != &List->Link; Link = Link->ForwardLink) {
    EFI_SHELL_FILE_INFO *Node = BASE_CR(Link, EFI_SHELL_FILE_INFO, Link);
    EFI_STATUS Status = LoadDriverImage(Node->FullName, Connect);
    if (EFI_ERROR(Status) && !EFI_ERROR(First)) {
      First = Status;
    }
  }
  return First;
}

SHELL_STATUS RunLoad(LIST_LINK *Package) {
  if (ShellParamGetFlag(Package, u"-?")) {
    return SHELL_SUCCESS;
  }
  if (ShellParamGetRaw(Package, 1) == nullptr) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_TOO_FEW, gLevel2HiiHandle, u"load");
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN Connect = !ShellParamGetFlag(Package, u"-nc");
  BOOLEAN NotFound = FALSE;
  BOOLEAN LoadFailed = FALSE;
  CONST CHAR16 *Argument;
  for (UINTN Position = 1; (Argument = ShellParamGetRaw(Package, Position)) != nullptr; Position++) {
    EFI_SHELL_FILE_INFO *List = nullptr;
    EFI_STATUS Status = ShellFileListOpen(Argument, EFI_FILE_MODE_READ, &List);
    if (EFI_ERROR(Status) || List == nullptr) {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_FILE_NF, gLevel2HiiHandle, u"load", Argument);
      NotFound = TRUE;
      continue;
    }
    // Any file that could not be loaded fails the command, whichever argument it came from.
    if (EFI_ERROR(LoadFileList(List, Connect))) {
      LoadFailed = TRUE;
    }
    ShellFileListFree(&List);
  }
  if (NotFound) {
    return SHELL_NOT_FOUND;
  }
  return LoadFailed ? SHELL_DEVICE_ERROR : SHELL_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI ConnectAllControllers(VOID) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status = gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    gBS->ConnectController(Handles[Index], nullptr, nullptr, TRUE);
  }
  FreePoolBuffer(Handles);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LoadDriverImage(CONST CHAR16 *FileName, BOOLEAN Connect) {
  EFI_DEVICE_PATH_PROTOCOL *FilePath =
      gShellProtocol != nullptr ? gShellProtocol->GetDevicePathFromFilePath(FileName) : nullptr;
  if (FilePath == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status = gBS->LoadImage(FALSE, gImageHandle, FilePath, nullptr, 0, &Image);
  if (EFI_ERROR(Status)) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_LOAD_NOT_IMAGE, gLevel2HiiHandle, FileName);
    // An image refused for security reasons may still have been given a handle; it must go.
    if (Image != nullptr) {
      gBS->UnloadImage(Image);
    }
    FreePoolBuffer(FilePath);
    return Status;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  Status = gBS->OpenProtocol(Image, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Loaded), gImageHandle,
                             nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status) ||
      (Loaded->ImageCodeType != EfiBootServicesCode && Loaded->ImageCodeType != EfiRuntimeServicesCode)) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_LOAD_NOT_DRIVER, gLevel2HiiHandle, FileName);
    // Exit on an image that was never started unloads it.
    gBS->Exit(Image, EFI_INVALID_PARAMETER, 0, nullptr);
    FreePoolBuffer(FilePath);
    return EFI_INVALID_PARAMETER;
  }
  Status = gBS->StartImage(Image, nullptr, nullptr);
  if (EFI_ERROR(Status)) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_LOAD_ERROR, gLevel2HiiHandle, FileName, Status);
  } else {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_LOAD_LOADED, gLevel2HiiHandle, FileName, Loaded->ImageBase, Status);
    if (Connect) {
      Status = ConnectAllControllers();
    }
  }
  FreePoolBuffer(FilePath);
  return Status;
}

SHELL_STATUS EFIAPI LoadCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellLibInitialize();
  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Level2ParseOptions(kLoadParams, u"load", FALSE, SHELL_DEVICE_ERROR, &Package, &Result)) {
    return Result;
  }
  Result = RunLoad(Package);
  ShellParamFree(Package);
  return Result;
}
