// Base relocations: moving a loaded image from its linked base to where it runs. Every block
// must lie inside the relocation directory and every fixed-up value wholly inside the image.
#include "PeCoffInternal.h"

// Bytes a relocation of this type changes; 0 for the ignored type and for machine-specific ones.
static UINT32 InternalRelocationWidth(UINT16 Type) {
  switch (Type) {
    case EFI_IMAGE_REL_BASED_HIGH:
    case EFI_IMAGE_REL_BASED_LOW:
      return sizeof(UINT16);
    case EFI_IMAGE_REL_BASED_HIGHLOW:
      return sizeof(UINT32);
    case EFI_IMAGE_REL_BASED_DIR64:
      return sizeof(UINT64);
    default:
      return 0;
  }
}

// Appends one relocated value to the caller's fixup buffer, aligned to its size.
static BOOLEAN InternalAppendFixup(PE_COFF_IMAGE_CONTEXT *Context, CHAR8 **FixupData, UINT64 Value, UINT32 Width) {
  if (*FixupData == NULL) {
    return TRUE;
  }
  CHAR8 *At = (CHAR8 *)ALIGN_POINTER(*FixupData, Width);
  if ((UINT64)(At + Width - (CHAR8 *)Context->FixupData) > Context->FixupDataSize) {
    return FALSE;
  }
  switch (Width) {
    case sizeof(UINT16):
      WriteUnaligned16((UINT16 *)At, (UINT16)Value);
      break;
    case sizeof(UINT32):
      WriteUnaligned32((UINT32 *)At, (UINT32)Value);
      break;
    default:
      WriteUnaligned64((UINT64 *)At, Value);
      break;
  }
  *FixupData = At + Width;
  return TRUE;
}

// Applies one relocation entry at Fixup.
static RETURN_STATUS InternalApplyRelocation(PE_COFF_IMAGE_CONTEXT *Context, UINT16 *EntryAt, CHAR8 *Fixup,
                                             CHAR8 **FixupData, UINT64 Adjust) {
  UINT16 Entry = ReadUnaligned16(EntryAt);
  UINT16 Type = Entry >> 12;
  switch (Type) {
    case EFI_IMAGE_REL_BASED_HIGH: {
      UINT16 Value = (UINT16)(ReadUnaligned16((UINT16 *)Fixup) + (UINT16)(Adjust >> 16));
      WriteUnaligned16((UINT16 *)Fixup, Value);
      return InternalAppendFixup(Context, FixupData, Value, sizeof(UINT16)) ? RETURN_SUCCESS : RETURN_LOAD_ERROR;
    }
    case EFI_IMAGE_REL_BASED_LOW: {
      UINT16 Value = (UINT16)(ReadUnaligned16((UINT16 *)Fixup) + (UINT16)Adjust);
      WriteUnaligned16((UINT16 *)Fixup, Value);
      return InternalAppendFixup(Context, FixupData, Value, sizeof(UINT16)) ? RETURN_SUCCESS : RETURN_LOAD_ERROR;
    }
    case EFI_IMAGE_REL_BASED_HIGHLOW: {
      UINT32 Value = ReadUnaligned32((UINT32 *)Fixup) + (UINT32)Adjust;
      WriteUnaligned32((UINT32 *)Fixup, Value);
      return InternalAppendFixup(Context, FixupData, Value, sizeof(UINT32)) ? RETURN_SUCCESS : RETURN_LOAD_ERROR;
    }
    case EFI_IMAGE_REL_BASED_DIR64: {
      UINT64 Value = ReadUnaligned64((UINT64 *)Fixup) + Adjust;
      WriteUnaligned64((UINT64 *)Fixup, Value);
      return InternalAppendFixup(Context, FixupData, Value, sizeof(UINT64)) ? RETURN_SUCCESS : RETURN_LOAD_ERROR;
    }
    default:
      return PeCoffRelocateMachineSpecific(EntryAt, Fixup, FixupData, Adjust);
  }
}

RETURN_STATUS EFIAPI PeCoffRelocateImage(PE_COFF_IMAGE_CONTEXT *Context) {
  ASSERT(Context != NULL);
  Context->ErrorCode = IMAGE_ERROR_SUCCESS;
  if (Context->NoRelocations) {
    PeCoffAfterRelocateHook(Context);
    return RETURN_SUCCESS;
  }
  // The loaded headers (the loader checked them while loading) say where the image was linked.
  UINT8 Raw[PE_COFF_HEADER_READ_SIZE];
  ZeroMem(Raw, sizeof(Raw));
  if (!InternalPeCoffRangeInImage(Context, Context->HeaderOffset, sizeof(EFI_TE_IMAGE_HEADER))) {
    Context->ErrorCode = IMAGE_ERROR_FAILED_RELOCATION;
    return RETURN_LOAD_ERROR;
  }
  UINTN Length = (UINTN)MIN((UINT64)sizeof(Raw), Context->TotalSize - Context->HeaderOffset);
  UINT8 *Headers = (UINT8 *)(UINTN)(Context->LoadedBase + Context->HeaderOffset);
  CopyMem(Raw, Headers, Length);
  PE_COFF_HEADER_INFO Info;
  UINT32 ErrorCode = IMAGE_ERROR_SUCCESS;
  if (!InternalPeCoffDecodeHeaders(Raw, Length, Context->HeaderOffset, Context->MachineType, &Info, &ErrorCode)) {
    Context->ErrorCode = ErrorCode;
    return RETURN_LOAD_ERROR;
  }

  UINT64 Base = (Context->RunBase != 0) ? Context->RunBase : Context->LoadedBase;
  UINT64 Adjust;
  // The header's base is rewritten only when the image moves: an image that already lies where
  // it was linked (an early-phase module run in place from a read-only volume) is not written.
  if (Info.IsTe) {
    Adjust = Base - (Info.ImageBase + Info.TeOffset);
    if (Adjust != 0) {
      WriteUnaligned64((UINT64 *)(Headers + OFFSET_OF(EFI_TE_IMAGE_HEADER, ImageBase)), Base - Info.TeOffset);
    }
  } else if (Info.Magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    Adjust = Base - Info.ImageBase;
    if (Adjust != 0) {
      WriteUnaligned32((UINT32 *)(Headers + OFFSET_OF(EFI_IMAGE_NT_HEADERS32, OptionalHeader.ImageBase)), (UINT32)Base);
    }
  } else {
    Adjust = Base - Info.ImageBase;
    if (Adjust != 0) {
      WriteUnaligned64((UINT64 *)(Headers + OFFSET_OF(EFI_IMAGE_NT_HEADERS64, OptionalHeader.ImageBase)), Base);
    }
  }

  UINT32 Size = Info.HasRelocationDirectory ? Info.Relocations.Size : 0;
  // An image that must move needs its relocations: one that is not marked as stripped of them
  // but has none would run with every absolute address still pointing at its linked base.
  if (Size == 0 && Adjust != 0) {
    Context->ErrorCode = IMAGE_ERROR_FAILED_RELOCATION;
    return RETURN_LOAD_ERROR;
  }
  if (Size != 0 && (Info.Relocations.VirtualAddress < Info.TeOffset ||
                    !InternalPeCoffRangeInImage(Context, (UINT64)Info.Relocations.VirtualAddress - Info.TeOffset, Size))) {
    Context->ErrorCode = IMAGE_ERROR_FAILED_RELOCATION;
    return RETURN_LOAD_ERROR;
  }
  if (Size != 0 && Adjust != 0) {
    CHAR8 *Directory = (CHAR8 *)PeCoffImageAddress(Context, (UINT64)Info.Relocations.VirtualAddress - Info.TeOffset);
    CHAR8 *FixupData = (CHAR8 *)Context->FixupData;
    UINT32 Offset = 0;
    while (Size - Offset >= sizeof(EFI_IMAGE_BASE_RELOCATION)) {
      EFI_IMAGE_BASE_RELOCATION Block;
      CopyMem(&Block, Directory + Offset, sizeof(Block));
      if (Block.SizeOfBlock < sizeof(Block) || Block.SizeOfBlock > Size - Offset) {
        Context->ErrorCode = IMAGE_ERROR_FAILED_RELOCATION;
        return RETURN_LOAD_ERROR;
      }
      UINT32 Entries = (Block.SizeOfBlock - sizeof(Block)) / sizeof(UINT16);
      UINT16 *Entry = (UINT16 *)(Directory + Offset + sizeof(Block));
      for (UINT32 Index = 0; Index < Entries; Index++, Entry++) {
        UINT16 Value = ReadUnaligned16(Entry);
        UINT16 Type = Value >> 12;
        if (Type == EFI_IMAGE_REL_BASED_ABSOLUTE) {
          continue;
        }
        UINT64 Target = (UINT64)Block.VirtualAddress + (Value & 0xFFF);
        // The whole value must lie inside the image, not only its first byte.
        UINT32 Width = InternalRelocationWidth(Type);
        if (Target < Info.TeOffset ||
            !InternalPeCoffRangeInImage(Context, Target - Info.TeOffset, (Width != 0) ? Width : 1)) {
          Context->ErrorCode = IMAGE_ERROR_FAILED_RELOCATION;
          return RETURN_LOAD_ERROR;
        }
        CHAR8 *Fixup = (CHAR8 *)PeCoffImageAddress(Context, Target - Info.TeOffset);
        RETURN_STATUS Status = InternalApplyRelocation(Context, Entry, Fixup, &FixupData, Adjust);
        if (RETURN_ERROR(Status)) {
          Context->ErrorCode = IMAGE_ERROR_FAILED_RELOCATION;
          return RETURN_LOAD_ERROR;
        }
      }
      Offset += Block.SizeOfBlock;
    }
  }

  if (Context->RunBase != 0) {
    Context->Entry += Context->RunBase - Context->LoadedBase;
  }
  PeCoffAfterRelocateHook(Context);
  return RETURN_SUCCESS;
}
