// Environment variables and aliases as commands and programs see them, and the list of texts the
// protocol's getters hand out (freed by the shell after each command line, never by callers).
#include "ShellProtocolInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

using namespace shellprotocol;

namespace {

// Names SetEnv refuses (compared without case); "nonesting" too unless the shell was started
// with "-nonest".
constexpr CONST CHAR16 *kReadOnlyNames[] = {u"cwd", u"Lasterror", u"profiles", u"vevadarovsupport",
                                            u"vevadarovversion", u"uefiversion"};

// The match covers the whole name and ignores case, so "CWD" is refused just like "cwd".
BOOLEAN IsReadOnlyName(CONST CHAR16 *Name) {
  for (CONST CHAR16 *ReadOnly : kReadOnlyNames) {
    if (NamesEqual(Name, ReadOnly)) {
      return TRUE;
    }
  }
  // With the option bit clear the name is refused; with it set the variable can be changed, and
  // EfiShellExecute then reads it to choose between running in this shell and nesting.
  return (ShellInfoObject.ShellInitSettings.Bits & SHELL_OPT_NO_NEST) == 0 && NamesEqual(Name, u"nonesting");
}

// Every name of the in-memory list with its NUL, then an empty string, in a zeroed buffer four
// bytes longer than the names. Each walk checks the list once, as it starts.
CHAR16 *AllNames() {
  CONST LIST_LINK *Head = ShellEnvCacheList();
  UINTN Size = 0;
  for (LIST_LINK *Node = GetFirstNode(Head); Node != Head; Node = Node->ForwardLink) {
    Size += StrSize(BASE_CR(Node, SHELL_ENV_ENTRY, Link)->Key);
  }
  // For "path" and "cwd" the sizes are 10 and 8 bytes, so 22 are allocated; the zeros left after
  // the last name form the closing empty string. An empty list still gives a valid buffer that
  // holds just an empty string.
  CHAR16 *Names = static_cast<CHAR16 *>(AllocateZeroedPool(Size + 2 * sizeof(CHAR16)));
  if (Names == NULL) {
    return NULL;
  }
  CHAR16 *At = Names;
  // This walk writes exactly what the first one counted, so the list must not change between the
  // two.
  for (LIST_LINK *Node = GetFirstNode(Head); Node != Head; Node = Node->ForwardLink) {
    CONST CHAR16 *Key = BASE_CR(Node, SHELL_ENV_ENTRY, Link)->Key;
    UINTN KeySize = StrSize(Key);
    CopyMem(At, Key, KeySize);
    // StrSize counts bytes with the NUL while At moves in characters: "path" takes 10 bytes and
    // advances At by 5.
    At += KeySize / sizeof(CHAR16);
  }
  return Names;
}

// The alias variables' names, each followed by ';'; NULL when there is none.
CHAR16 *AllAliases() {
  // Capacity is in bytes, so the first buffer holds 64 characters. It is zeroed because an empty
  // name is what starts the enumeration.
  UINTN Capacity = 128;
  CHAR16 *Name = static_cast<CHAR16 *>(AllocateZeroedPool(Capacity));
  CHAR16 *List = NULL;
  while (Name != NULL) {
    // The call overwrites Size, so each turn sets it back to the full room in the buffer.
    UINTN Size = Capacity;
    EFI_GUID Guid;
    EFI_STATUS Status = gRT->GetNextVariableName(&Size, Name, &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // Doubling keeps the number of retries low, and Size wins when one name needs more: from
      // 128, a need of 130 gives 256 and a need of 300 gives 300.
      UINTN NewCapacity = MAX(Capacity * 2, Size);
      CHAR16 *Grown = static_cast<CHAR16 *>(ReallocatePoolBuffer(Capacity, NewCapacity, Name));
      if (Grown == NULL) {
        break;
      }
      Name = Grown;
      Capacity = NewCapacity;
      continue;
    }
    // EFI_NOT_FOUND is the normal end of the enumeration; another error ends it too, and the names
    // gathered so far are returned.
    if (EFI_ERROR(Status)) {
      break;
    }
    if (!CompareGuid(&Guid, &gShellAliasVarGuid)) {
      continue;
    }
    // The names "ls" and "cp" build up as "ls;" and then "ls;cp;". If either join fails the old
    // list is freed as well, so the caller gets NULL and not a shortened list.
    CHAR16 *Joined = JoinText(List, Name);
    CHAR16 *WithSeparator = Joined != NULL ? JoinText(Joined, u";") : NULL;
    FreeIfSet(Joined);
    FreeIfSet(List);
    List = WithSeparator;
    if (List == NULL) {
      break;
    }
  }
  FreeIfSet(Name);
  return List;
}

}  // namespace

VOID *EFIAPI ShellAddReturnedBuffer(VOID *Buffer) {
  if (Buffer == NULL) {
    return NULL;
  }
  auto *Entry = static_cast<SHELL_BUFFER_ENTRY *>(AllocateZeroedPool(sizeof(SHELL_BUFFER_ENTRY)));
  if (Entry == NULL) {
    FreePoolBuffer(Buffer);
    return NULL;
  }
  Entry->Signature = SHELL_BUFFER_ENTRY_SIGNATURE;
  Entry->Buffer = Buffer;
  // A null ForwardLink means the list head was never set up, so the first buffer handed out
  // initializes it.
  if (ShellInfoObject.ReturnedBuffers.ForwardLink == NULL) {
    InitListHead(&ShellInfoObject.ReturnedBuffers);
  }
  InsertAtListTail(&ShellInfoObject.ReturnedBuffers, &Entry->Link);
  return Buffer;
}

namespace shellprotocol {

// The text returned is the caller's own allocation, which EfiShellGetEnvEx passes to the
// returned-buffer list. *Attributes is written only when the variable is found.
CHAR16 *EnvValueCopy(CONST CHAR16 *Name, UINT32 *Attributes) {
  CHAR16 *Value = NULL;
  UINTN Size = 0;
  UINT32 Found = 0;
  if (ShellEnvCacheGet(Name, &Value, &Size, &Found) != EFI_SUCCESS) {
    // Another program may have set it since the list was loaded: read it, and on success bring
    // the whole list up to date.
    Value = NULL;
    if (EFI_ERROR(ShellEnvReadVariable(Name, &Value, &Size, &Found))) {
      return NULL;
    }
    // Value already holds the text read above, so the result does not depend on whether this
    // reload succeeds.
    ShellEnvCacheInit();
  }
  if (Attributes != NULL) {
    *Attributes = Found;
  }
  return Value;
}

}  // namespace shellprotocol

CONST CHAR16 *EFIAPI EfiShellGetEnvEx(CONST CHAR16 *Name, UINT32 *Attributes) {
  // A NULL name asks for the list of names, and *Attributes is then left untouched.
  if (Name == NULL) {
    return static_cast<CONST CHAR16 *>(ShellAddReturnedBuffer(AllNames()));
  }
  return static_cast<CONST CHAR16 *>(ShellAddReturnedBuffer(EnvValueCopy(Name, Attributes)));
}

CONST CHAR16 *EFIAPI EfiShellGetEnv(CONST CHAR16 *Name) { return EfiShellGetEnvEx(Name, NULL); }

EFI_STATUS EFIAPI EfiShellSetEnv(CONST CHAR16 *Name, CONST CHAR16 *Value, BOOLEAN Volatile) {
  if (Name == NULL || Name[0] == u'\0' || IsReadOnlyName(Name)) {
    return EFI_INVALID_PARAMETER;
  }
  return ShellEnvSetInternal(Name, Value, Volatile);
}

CONST CHAR16 *EFIAPI EfiShellGetAlias(CONST CHAR16 *Alias, BOOLEAN *Volatile) {
  if (Alias == NULL) {
    return static_cast<CONST CHAR16 *>(ShellAddReturnedBuffer(AllAliases()));
  }
  CHAR16 *Lower = CopyText(Alias);
  if (Lower == NULL) {
    return NULL;
  }
  // UEFI variable names are case-sensitive, and ShellAliasSetInternal stores aliases in lower
  // case, so "LS" can find "ls" only through this conversion.
  LowerAscii(Lower);
  UINT32 Attributes = 0;
  UINTN Size = 0;
  CHAR16 *Value = NULL;
  // A call with no room only asks for the size; EFI_BUFFER_TOO_SMALL is the expected answer and
  // leaves the needed bytes in Size.
  EFI_STATUS Status = gRT->GetVariable(Lower, &gShellAliasVarGuid, &Attributes, &Size, NULL);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    // The size is rounded up to whole characters and one more is added, so the text ends in a NUL
    // even if the stored data has none: 5 bytes give a buffer of 8.
    Value = static_cast<CHAR16 *>(AllocateZeroedPool(ALIGN_VALUE(Size, sizeof(CHAR16)) + sizeof(CHAR16)));
    Status = Value == NULL ? EFI_OUT_OF_RESOURCES : gRT->GetVariable(Lower, &gShellAliasVarGuid, &Attributes, &Size, Value);
  }
  FreePoolBuffer(Lower);
  if (EFI_ERROR(Status)) {
    FreeIfSet(Value);
    return NULL;
  }
  if (Value == NULL) {
    // A variable without data: an empty command text.
    Value = static_cast<CHAR16 *>(AllocateZeroedPool(sizeof(CHAR16)));
  }
  if (Volatile != NULL) {
    *Volatile = (Attributes & EFI_VARIABLE_NON_VOLATILE) == 0;
  }
  return static_cast<CONST CHAR16 *>(ShellAddReturnedBuffer(Value));
}

// The alias is the variable's name and the command its data. Without Alias, Command is itself the
// name to delete. With Alias, Command must not be NULL, since its size is taken; EfiShellSetAlias
// checks this beforehand.
EFI_STATUS EFIAPI ShellAliasSetInternal(CONST CHAR16 *Command, CONST CHAR16 *Alias, BOOLEAN Volatile) {
  CHAR16 *Lower = CopyText(Alias != NULL ? Alias : Command);
  if (Lower == NULL) {
    return Alias == NULL && Command == NULL ? EFI_INVALID_PARAMETER : EFI_OUT_OF_RESOURCES;
  }
  LowerAscii(Lower);
  EFI_STATUS Status;
  if (Alias != NULL) {
    // Both forms are visible to boot services only; the non-volatile one also survives a restart.
    UINT32 Attributes = Volatile ? EFI_VARIABLE_BOOTSERVICE_ACCESS
                                 : (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
    Status = gRT->SetVariable(Lower, &gShellAliasVarGuid, Attributes, StrSize(Command), const_cast<CHAR16 *>(Command));
  } else {
    // Zero attributes and zero size make SetVariable delete the variable, and a name that does not
    // exist gives EFI_NOT_FOUND.
    Status = gRT->SetVariable(Lower, &gShellAliasVarGuid, 0, 0, NULL);
  }
  FreePoolBuffer(Lower);
  return Status;
}

EFI_STATUS EFIAPI EfiShellSetAlias(CONST CHAR16 *Command, CONST CHAR16 *Alias, BOOLEAN Replace, BOOLEAN Volatile) {
  // Word is the variable name about to be written or deleted, and the one tested against the
  // shell's own aliases.
  CONST CHAR16 *Word = Alias != NULL ? Alias : Command;
  if (Word != NULL && ShellCommandIsAlias(Word)) {
    return EFI_ACCESS_DENIED;
  }
  if (Command == NULL || Command[0] == u'\0') {
    return EFI_INVALID_PARAMETER;
  }
  if (!Replace && EfiShellGetAlias(Command, NULL) != NULL) {
    return EFI_ACCESS_DENIED;
  }
  return ShellAliasSetInternal(Command, Alias, Volatile);
}
