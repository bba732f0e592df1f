// openinfo: every protocol of a handle that has a display name, with the agents that opened it.
#include "Driver1Commands.h"

namespace {

// Prints who has the protocols of one handle open, for the openinfo command, which takes no flags.
// The handler insists on exactly one argument that names a handle, prints the header line and
// leaves the rest to OpeninfoShowHandle. That method asks boot services for the handle's protocols
// and then for the openings of each, and has AttributeText turn the attributes into a column.
constexpr SHELL_PARAM_CHECK kOpeninfoTable[] = {{NULL, ParamKindMax}};

// Compares the whole attribute value and not single bits, so driver plus exclusive needs its own
// case and any other mix reads as unknown. Each text is padded to nine characters to keep the
// column after it aligned.
CONST CHAR16 *AttributeText(UINT32 Attributes) {
  switch (Attributes) {
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
      return u"HandProt ";
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
      return u"GetProt  ";
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
      return u"TestProt ";
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      return u"Child    ";
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
      return u"Driver   ";
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      return u"Exclusive";
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
      return u"DriverEx ";
    default:
      return u"Unknown  ";
  }
}

}  // namespace

EFI_STATUS OpeninfoShowHandle(EFI_HANDLE Handle) {
  EFI_GUID **Protocols = NULL;
  UINTN ProtocolCount = 0;
  EFI_STATUS Status = gBS->ProtocolsPerHandle(Handle, &Protocols, &ProtocolCount);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN P = 0; P < ProtocolCount; P++) {
    CHAR16 *Name = ProtocolNameFromGuid(Protocols[P], NULL);
    if (Name == NULL) {
      continue;
    }
    // The name is printed before the openings are asked for, so a protocol that nobody has open
    // still shows up.
    ShellPrintFmt(-1, -1, u"%H%s%N\r\n", Name);
    FreePoolBuffer(Name);
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = NULL;
    UINTN EntryCount = 0;
    Status = gBS->OpenProtocolInformation(Handle, Protocols[P], &Entries, &EntryCount);
    if (EFI_ERROR(Status)) {
      continue;
    }
    for (UINTN E = 0; E < EntryCount; E++) {
      UINTN Agent = HandleToIndex(Entries[E].AgentHandle);
      UINTN Controller = HandleToIndex(Entries[E].ControllerHandle);
      CONST CHAR16 *Driver = DriverNameFromHandle(Entries[E].AgentHandle, NULL);
      // Index 0 means the opening has no controller, as when an agent used HandleProtocol. The
      // shorter line then leaves the controller column blank instead of showing 00.
      if (Controller != 0) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_OPENINFO_LINE, gDriver1HiiHandle, UINT32(Agent), UINT32(Controller),
                         Entries[E].OpenCount, AttributeText(Entries[E].Attributes), Driver != NULL ? Driver : u"");
      } else {
        ShellPrintHiiFmt(-1, -1, NULL, STR_OPENINFO_MIN_LINE, gDriver1HiiHandle, UINT32(Agent),
                         Entries[E].OpenCount, AttributeText(Entries[E].Attributes), Driver != NULL ? Driver : u"");
      }
    }
    FreePoolBuffer(Entries);
  }
  FreePoolBuffer(Protocols);
  return Status;
}

SHELL_STATUS EFIAPI OpeninfoCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Package = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  if (!Driver1ParseCommandLine(kOpeninfoTable, u"openinfo", &Package, &ShellStatus)) {
    return ShellStatus;
  }
  // The command name counts as position 0, so exactly one argument gives a count of 2 and its text
  // is at position 1.
  UINTN Count = ShellParamCount(Package);
  CONST CHAR16 *Text = ShellParamGetRaw(Package, 1);
  EFI_HANDLE Handle = NULL;
  if (Count > 2) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_MANY, gDriver1HiiHandle, u"openinfo");
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else if (Count < 2) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_FEW, gDriver1HiiHandle, u"openinfo");
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else if (!Driver1HandleFromText(Text, &Handle)) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_INV_HANDLE, gDriver1HiiHandle, u"openinfo", Text);
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else {
    ShellPrintHiiFmt(-1, -1, NULL, STR_OPENINFO_HEADER_LINE, gDriver1HiiHandle, UINT32(HandleToIndex(Handle)),
                     Handle);
    if (EFI_ERROR(OpeninfoShowHandle(Handle))) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_INV_HANDLE, gDriver1HiiHandle, u"openinfo", Text);
      ShellStatus = SHELL_NOT_FOUND;
    }
  }
  ShellParamFree(Package);
  return ShellStatus;
}
