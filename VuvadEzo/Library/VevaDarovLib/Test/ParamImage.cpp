// Test image: cuts its load options into words at spaces, parses them with the shell library's
// parser (signed numbers allowed) and prints the flags, their values, the positional arguments
// and what each positional argument is as a number.
#include <Uefi.h>

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/VevaDarovLib.h>
#include <Protocol/LoadedImage.h>

namespace {

// Cuts one load-option string into an argument vector in place and reports what the shell
// library's parser makes of it. The words point into a single copy of the options, so that copy is
// freed only after the package has been printed and released. The parser's status is also the
// image's return value, so a refused flag is both named on the console and seen by whoever started
// the image.
constexpr UINTN kMaxWords = 32;

// The row with a null name ends the table; the report loop below stops on it too.
constexpr SHELL_PARAM_CHECK kTable[] = {
    {u"-n", ParamValue}, {u"-s", ParamTimeValue}, {u"-a", ParamPrefixed}, {u"-sfo", ParamFlag},
    {nullptr, ParamFlag},
};

}  // namespace

EFI_STATUS EFIAPI ParamImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  EFI_STATUS Status = gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **) &Loaded);
  if (EFI_ERROR (Status) || Loaded->LoadOptions == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The extra zeroed CHAR16 ends the text even when the load options carry no terminator, and the
  // scan below stops only at a NUL.
  CHAR16 *Line = (CHAR16 *) AllocateZeroedPool(Loaded->LoadOptionsSize + sizeof (CHAR16));
  if (Line == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Line, Loaded->LoadOptions, Loaded->LoadOptionsSize);
  CONST CHAR16 *Argv[kMaxWords];
  UINTN Argc = 0;
  for (CHAR16 *At = Line; *At != 0 && Argc < kMaxWords;) {
    // Zeroing the spaces ends the word before them: in "-n -5" the space becomes the NUL after -n,
    // and the next word starts at -5.
    while (*At == u' ') {
      *At++ = 0;
    }
    // Trailing spaces would otherwise add an empty last word.
    if (*At == 0) {
      break;
    }
    Argv[Argc++] = At;
    while (*At != 0 && *At != u' ') {
      At++;
    }
  }

  LIST_LINK *Package = NULL;
  CHAR16 *Problem = NULL;
  Status = ShellParamParseArgv(kTable, &Package, &Problem, Argv, Argc, TRUE);
  // Other failures print nothing and show only in the returned status.
  if (Status == EFI_VOLUME_CORRUPTED) {
    ConsolePrint(u"unknown flag '%s'\n", Problem);
    FreePoolBuffer(Problem);
  } else if (!EFI_ERROR (Status)) {
    for (CONST SHELL_PARAM_CHECK *Row = kTable; Row->Name != NULL; Row++) {
      if (ShellParamGetFlag(Package, Row->Name)) {
        CONST CHAR16 *Value = ShellParamGetValue(Package, Row->Name);
        ConsolePrint(u"flag %s = %s\n", Row->Name, Value != NULL ? Value : u"(none)");
      }
    }
    // Index 0 is the command's name, which counts as positional, so the report starts at 1.
    for (UINTN Index = 1; Index < ShellParamCount(Package); Index++) {
      CONST CHAR16 *Raw = ShellParamGetRaw(Package, Index);
      UINT64 Number = 0;
      EFI_STATUS NumberStatus = ShellTextToU64(Raw, &Number, FALSE, TRUE);
      ConsolePrint(u"arg %u %s: %r %lx\n", Index, Raw, NumberStatus, Number);
    }
    ShellParamFree(Package);
  }
  FreePoolBuffer(Line);
  return Status;
}
