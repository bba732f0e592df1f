// A file over one shell environment variable, the target and source of the "v" redirections.
// Writes append to the variable (and its cache entry); reads run from a read offset, so a
// reader that takes the value a few bytes at a time sees all of it once; GetInfo gives the
// value's size. Close cuts one trailing CR LF.
#include "ShellFilesInternal.h"

#include "ShellEnvStore.h"

#include <Guid/FileInfo.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

using namespace shellfiles;

namespace {

// Size of the variable's value in bytes; a missing variable has none.
EFI_STATUS ValueSize(CONST SHELL_ENV_FILE *File, UINT64 *Size) {
  UINTN DataSize = 0;
  EFI_STATUS Status =
      gRT->GetVariable(const_cast<CHAR16 *>(File->VariableName), &gShellEnvVarGuid, NULL, &DataSize, NULL);
  if (Status == EFI_BUFFER_TOO_SMALL || Status == EFI_SUCCESS) {
    *Size = Status == EFI_SUCCESS ? 0 : DataSize;
    return EFI_SUCCESS;
  }
  if (Status == EFI_NOT_FOUND) {
    *Size = 0;
    return EFI_SUCCESS;
  }
  return Status;
}

EFI_STATUS EFIAPI EnvFileRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  if (BufferSize == NULL || (Buffer == NULL && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_ENV_FILE *File = FromThis<SHELL_ENV_FILE>(This);
  CHAR16 *Value = NULL;
  UINTN Size = 0;
  EFI_STATUS Status = ShellEnvReadVariable(File->VariableName, &Value, &Size, NULL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Remaining = File->Position < Size ? static_cast<UINTN>(Size - File->Position) : 0;
  if (*BufferSize == 0 && Remaining != 0) {
    Status = EFI_BUFFER_TOO_SMALL;  // the size probe: what is left to read
    *BufferSize = Remaining;
  } else {
    UINTN Count = MIN(*BufferSize, Remaining);
    if (Count != 0) {
      CopyMem(Buffer, reinterpret_cast<UINT8 *>(Value) + File->Position, Count);
    }
    File->Position += Count;
    *BufferSize = Count;
  }
  FreePoolBuffer(Value);
  return Status;
}

// Appends the data to the value. A write that fails leaves the variable as it was, and the
// cache with the value the variable still holds.
EFI_STATUS WriteWith(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer, UINT32 Attributes) {
  if (BufferSize == NULL || (Buffer == NULL && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_ENV_FILE *File = FromThis<SHELL_ENV_FILE>(This);
  CHAR16 *Old = NULL;
  UINTN OldSize = 0;
  UINT32 OldAttributes = 0;
  EFI_STATUS Status = ShellEnvReadVariable(File->VariableName, &Old, &OldSize, &OldAttributes);
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
    return Status;
  }
  BOOLEAN HadValue = !EFI_ERROR(Status);
  UINTN NewSize = OldSize + *BufferSize;
  UINT8 *Joined = static_cast<UINT8 *>(AllocateZeroedPool(NewSize + sizeof(CHAR16)));
  if (Joined == NULL) {
    if (Old != NULL) FreePoolBuffer(Old);
    return EFI_OUT_OF_RESOURCES;
  }
  if (OldSize != 0) CopyMem(Joined, Old, OldSize);
  if (*BufferSize != 0) CopyMem(Joined + OldSize, Buffer, *BufferSize);

  Status = ShellEnvCacheSet(File->VariableName, reinterpret_cast<CHAR16 *>(Joined), NewSize + sizeof(CHAR16),
                            Attributes);
  if (!EFI_ERROR(Status)) {
    Status = gRT->SetVariable(File->VariableName, &gShellEnvVarGuid, Attributes, NewSize, Joined);
    if (EFI_ERROR(Status)) {
      if (HadValue) {
        ShellEnvCacheSet(File->VariableName, Old, OldSize, OldAttributes);
      } else {
        ShellEnvCacheRemove(File->VariableName);
      }
    }
  }
  FreePoolBuffer(Joined);
  if (Old != NULL) FreePoolBuffer(Old);
  return Status;
}

EFI_STATUS EFIAPI EnvFileWriteVolatile(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  return WriteWith(This, BufferSize, Buffer, SHELL_ENV_VOLATILE_ATTRIBUTES);
}

EFI_STATUS EFIAPI EnvFileWriteNonVolatile(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  return WriteWith(This, BufferSize, Buffer, SHELL_ENV_NON_VOLATILE_ATTRIBUTES);
}

EFI_STATUS EFIAPI EnvFileGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  if (Position == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Position = FromThis<SHELL_ENV_FILE>(This)->Position;
  return EFI_SUCCESS;
}

// A position within the value, or MAX_UINT64 for its end.
EFI_STATUS EFIAPI EnvFileSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  SHELL_ENV_FILE *File = FromThis<SHELL_ENV_FILE>(This);
  UINT64 Size = 0;
  EFI_STATUS Status = ValueSize(File, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Position == MAX_UINT64) {
    Position = Size;
  } else if (Position > Size) {
    return EFI_INVALID_PARAMETER;
  }
  File->Position = Position;
  return EFI_SUCCESS;
}

// EFI_FILE_INFO with the value's size and the variable's name; other kinds are not offered.
EFI_STATUS EFIAPI EnvFileGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN *BufferSize,
                                 VOID *Buffer) {
  if (InformationType == NULL || BufferSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (!CompareGuid(InformationType, &gEfiFileInfoGuid)) {
    return EFI_UNSUPPORTED;
  }
  SHELL_ENV_FILE *File = FromThis<SHELL_ENV_FILE>(This);
  UINTN Needed = SIZE_OF_EFI_FILE_INFO + StrSize(File->VariableName);
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 Size = 0;
  EFI_STATUS Status = ValueSize(File, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_INFO *Info = static_cast<EFI_FILE_INFO *>(Buffer);
  ZeroMem(Info, Needed);
  Info->Size = Needed;
  Info->FileSize = Size;
  Info->PhysicalSize = Size;
  CopyMem(Info->FileName, File->VariableName, StrSize(File->VariableName));
  *BufferSize = Needed;
  return EFI_SUCCESS;
}

// Puts the value back without one trailing CR LF. The object is freed on every path.
EFI_STATUS EFIAPI EnvFileClose(EFI_FILE_PROTOCOL *This) {
  SHELL_ENV_FILE *File = FromThis<SHELL_ENV_FILE>(This);
  BOOLEAN Volatile = TRUE;
  CHAR16 *Value = NULL;
  UINTN Size = 0;
  EFI_STATUS Status = ShellEnvIsVolatile(File->VariableName, &Volatile);
  if (!EFI_ERROR(Status)) {
    Status = ShellEnvReadVariable(File->VariableName, &Value, &Size, NULL);
  }
  if (!EFI_ERROR(Status)) {
    UINTN Chars = Size / sizeof(CHAR16);
    if (Size + sizeof(CHAR16) > 5 && Chars >= 2 && Value[Chars - 2] == u'\r' && Value[Chars - 1] == u'\n') {
      Chars -= 2;
      Value[Chars] = u'\0';
    }
    UINT32 Attributes = Volatile ? SHELL_ENV_VOLATILE_ATTRIBUTES : SHELL_ENV_NON_VOLATILE_ATTRIBUTES;
    // A value cut to nothing deletes the variable (size 0), so it leaves the cache too.
    Status = gRT->SetVariable(File->VariableName, &gShellEnvVarGuid, Attributes, Chars * sizeof(CHAR16), Value);
    if (!EFI_ERROR(Status)) {
      if (Chars != 0) {
        ShellEnvCacheSet(File->VariableName, Value, (Chars + 1) * sizeof(CHAR16), Attributes);
      } else {
        ShellEnvCacheRemove(File->VariableName);
      }
    }
  }
  if (Value != NULL) FreePoolBuffer(Value);
  FreePoolBuffer(File);
  return Status;
}

EFI_STATUS EFIAPI EnvFileDelete(EFI_FILE_PROTOCOL *This) {
  SHELL_ENV_FILE *File = FromThis<SHELL_ENV_FILE>(This);
  EFI_STATUS Status = gRT->SetVariable(File->VariableName, &gShellEnvVarGuid, 0, 0, NULL);
  ShellEnvCacheRemove(File->VariableName);
  FreePoolBuffer(File);
  return Status;
}

}  // namespace

EFI_FILE_PROTOCOL *EFIAPI ShellEnvFileCreate(CONST CHAR16 *VariableName) {
  if (VariableName == NULL) {
    return NULL;
  }
  BOOLEAN Volatile = TRUE;
  if (EFI_ERROR(ShellEnvIsVolatile(VariableName, &Volatile))) {
    return NULL;
  }
  UINTN NameSize = StrSize(VariableName);
  SHELL_ENV_FILE *File =
      static_cast<SHELL_ENV_FILE *>(AllocateZeroedPool(OFFSET_OF(SHELL_ENV_FILE, VariableName) + NameSize));
  if (File == NULL) {
    return NULL;
  }
  File->File = EFI_FILE_PROTOCOL{
      .Revision = EFI_FILE_PROTOCOL_REVISION,
      .Open = OpenNotFound,
      .Close = EnvFileClose,
      .Delete = EnvFileDelete,
      .Read = EnvFileRead,
      .Write = Volatile ? EnvFileWriteVolatile : EnvFileWriteNonVolatile,
      .GetPosition = EnvFileGetPosition,
      .SetPosition = EnvFileSetPosition,
      .GetInfo = EnvFileGetInfo,
      .SetInfo = SetInfoUnsupported,
      .Flush = SucceedClose,
  };
  CopyMem(File->VariableName, VariableName, NameSize);
  return &File->File;
}
