// The opened SMBIOS tables and the walks over them. A structure is its formatted area (byte 1 is
// its length, at least the 4-byte header) and its string set, ended by a double NUL; the walk
// step is the only way from one structure to the next. Walks never read past the table's end: a
// string set that runs past it ends the walk with that structure, and so does a formatted length
// below 4.
#include "LibSmbiosView.h"

#include <Guid/SmBios.h>
#include <Library/BaseMemoryLib.h>

#include "../Debug1Commands.h"

namespace {

struct OpenedTable {
  BOOLEAN Opened;
  VOID *EntryPoint;
  UINT8 *Start;
  UINTN Length;  // 2.x: the entry point's table length; 3.0: the measured length
  UINTN Count;   // 3.0: the measured structure count
};

OpenedTable m2x;
OpenedTable m3;

// The end of the table that holds Pointer; NULL when none does.
UINT8 *TableEndOf(CONST UINT8 *Pointer) {
  OpenedTable *CONST Tables[] = {&m2x, &m3};
  for (OpenedTable *Table : Tables) {
    if (Table->Opened && Table->Start != NULL && Pointer >= Table->Start && Pointer < Table->Start + Table->Length) {
      return Table->Start + Table->Length;
    }
  }
  return NULL;
}

// The first byte after the structure at Structure (its string set included), End when the set
// runs past End or the formatted length is below 4.
UINT8 *StepOver(UINT8 *Structure, UINT8 *End) {
  if (Structure + 4 > End || Structure[1] < 4 || Structure + Structure[1] > End) {
    return End;
  }
  for (UINT8 *At = Structure + Structure[1]; At + 1 < End; At++) {
    if (At[0] == 0 && At[1] == 0) {
      return At + 2;
    }
  }
  return End;
}

UINT16 HandleOf(CONST UINT8 *Structure) { return static_cast<UINT16>(Structure[2] | Structure[3] << 8); }

UINT8 ByHandle(OpenedTable &Table, UINT16 *Handle, UINT8 **Buffer, UINT16 *Length) {
  if (*Handle == kSmbiosNoHandle) {
    *Handle = (Table.Start != NULL && Table.Length >= 4) ? HandleOf(Table.Start) : kSmbiosNoHandle;
    return kSmbiosNotFound;
  }
  if (Buffer == NULL || Length == NULL) {
    ShellPrintFmt(-1, -1, u" Get SMBIOS Structure, no buffer or length specified!\r\n");
    return kSmbiosNotFound;
  }
  *Length = 0;
  UINT8 *End = Table.Start + Table.Length;
  for (UINT8 *At = Table.Start; Table.Start != NULL && At + 4 <= End && At[1] >= 4;) {
    UINT8 *Next = StepOver(At, End);
    if (HandleOf(At) == *Handle) {
      *Buffer = At;
      *Length = static_cast<UINT16>(Next - At);
      *Handle = (Next + 4 <= End && Next[1] >= 4) ? HandleOf(Next) : kSmbiosNoHandle;
      return kSmbiosFound;
    }
    At = Next;
  }
  *Handle = kSmbiosNoHandle;
  return kSmbiosNotFound;
}

}  // namespace

EFI_STATUS SmbiosTableOpen(VOID) {
  if (m2x.Opened) {
    return EFI_SUCCESS;
  }
  VOID *Table = NULL;
  if (EFI_ERROR(Debug1GetConfigurationTable(&gEfiSmbiosTableGuid, &Table)) || Table == NULL) {
    return EFI_NOT_FOUND;
  }
  SMBIOS_TABLE_ENTRY_POINT *EntryPoint = static_cast<SMBIOS_TABLE_ENTRY_POINT *>(Table);
  m2x.EntryPoint = EntryPoint;
  m2x.Start = reinterpret_cast<UINT8 *>(static_cast<UINTN>(EntryPoint->TableAddress));
  m2x.Length = EntryPoint->TableLength;
  m2x.Count = EntryPoint->NumberOfSmbiosStructures;
  m2x.Opened = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS Smbios3TableOpen(VOID) {
  if (m3.Opened) {
    return EFI_SUCCESS;
  }
  VOID *Table = NULL;
  if (EFI_ERROR(Debug1GetConfigurationTable(&gEfiSmbios3TableGuid, &Table)) || Table == NULL) {
    return EFI_NOT_FOUND;
  }
  SMBIOS_TABLE_3_0_ENTRY_POINT *EntryPoint = static_cast<SMBIOS_TABLE_3_0_ENTRY_POINT *>(Table);
  m3.EntryPoint = EntryPoint;
  m3.Start = reinterpret_cast<UINT8 *>(static_cast<UINTN>(EntryPoint->TableAddress));
  m3.Length = 0;
  m3.Count = 0;
  m3.Opened = TRUE;
  return EFI_SUCCESS;
}

VOID SmbiosTableClose(VOID) { m2x = OpenedTable{}; }
VOID Smbios3TableClose(VOID) { m3 = OpenedTable{}; }

VOID SmbiosEntryPointGet(SMBIOS_TABLE_ENTRY_POINT **EntryPoint) {
  *EntryPoint = m2x.Opened ? static_cast<SMBIOS_TABLE_ENTRY_POINT *>(m2x.EntryPoint) : NULL;
}

VOID Smbios3EntryPointGet(SMBIOS_TABLE_3_0_ENTRY_POINT **EntryPoint) {
  *EntryPoint = m3.Opened ? static_cast<SMBIOS_TABLE_3_0_ENTRY_POINT *>(m3.EntryPoint) : NULL;
}

CHAR8 *SmbiosStringAt(SMBIOS_STRUCT_REF *Ref, UINT16 StringNumber) {
  ASSERT(Ref != NULL);
  if (Ref == NULL || *Ref == NULL) {
    return NULL;
  }
  UINT8 *Structure = *Ref;
  UINT8 *End = TableEndOf(Structure);
  if (End == NULL) {
    return NULL;
  }
  if (StringNumber == kSmbiosWalkStep) {
    *Ref = StepOver(Structure, End);
    return NULL;
  }
  if (StringNumber == 0 || Structure + 4 > End || Structure[1] < 4 || Structure + Structure[1] > End) {
    return NULL;
  }
  UINT8 *At = Structure + Structure[1];
  for (UINT16 Number = 1; At < End && *At != 0; Number++) {
    UINT8 *Start = At;
    while (At < End && *At != 0) {
      At++;
    }
    if (At == End) {
      return NULL;  // the string runs past the table
    }
    if (Number == StringNumber) {
      return reinterpret_cast<CHAR8 *>(Start);
    }
    At++;
  }
  return NULL;
}

UINTN SmbiosBytesLeft(CONST UINT8 *Structure) {
  UINT8 *End = TableEndOf(Structure);
  return End != NULL ? static_cast<UINTN>(End - Structure) : 0;
}

UINT8 SmbiosStructureByHandle(UINT16 *Handle, UINT8 **Buffer, UINT16 *Length) {
  return ByHandle(m2x, Handle, Buffer, Length);
}

UINT8 Smbios3StructureByHandle(UINT16 *Handle, UINT8 **Buffer, UINT16 *Length) {
  return ByHandle(m3, Handle, Buffer, Length);
}

EFI_STATUS Smbios3TableMeasure(SMBIOS_TABLE_3_0_ENTRY_POINT *EntryPoint, UINTN *Count, UINTN *Length) {
  *Count = 0;
  *Length = 0;
  UINT8 *Start = reinterpret_cast<UINT8 *>(static_cast<UINTN>(EntryPoint->TableAddress));
  UINTN Maximum = EntryPoint->TableMaximumSize;
  UINT8 *End = Start + Maximum;
  for (UINT8 *At = Start;;) {
    if (At + 4 > End) {
      return EFI_INVALID_PARAMETER;  // no end-of-table structure inside the maximum size
    }
    if (At[1] < 4) {
      return EFI_SUCCESS;  // a broken structure ends the table
    }
    if (At[0] == SMBIOS_TYPE_END_OF_TABLE) {
      *Count += 1;
      *Length += 4;
      return *Length > Maximum ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
    }
    UINT8 *Next = StepOver(At, End);
    *Length += static_cast<UINTN>(Next - At);
    if (*Length > Maximum) {
      return EFI_INVALID_PARAMETER;
    }
    *Count += 1;
    At = Next;
  }
}

EFI_STATUS Smbios3MeasureOpened(VOID) {
  if (!m3.Opened) {
    return EFI_NOT_FOUND;
  }
  // Measuring within the maximum size first, so that the walk may read up to it.
  m3.Length = static_cast<SMBIOS_TABLE_3_0_ENTRY_POINT *>(m3.EntryPoint)->TableMaximumSize;
  UINTN Count = 0;
  UINTN Length = 0;
  EFI_STATUS Status = Smbios3TableMeasure(static_cast<SMBIOS_TABLE_3_0_ENTRY_POINT *>(m3.EntryPoint), &Count, &Length);
  m3.Count = Count;
  m3.Length = Length;
  return Status;
}

UINTN Smbios3MeasuredCount(VOID) { return m3.Count; }
