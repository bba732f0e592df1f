// The configuration database's DXE interface: dynamic configuration values by token number (and,
// for the "Ex" forms, by token-space GUID and number). The early-phase PPI of Ppi/Pcd.h has the
// same 31 operations in the same order.
#pragma once

#include <Uefi/UefiBaseType.h>

// Reads, writes, watches and enumerates configuration values through one table of function
// pointers. Each value has a width, and the caller picks the matching Get or Set function; the Ex
// forms add the token-space GUID in front of the token number. A Set runs the callbacks registered
// for that token, so a write can reach code elsewhere before it returns. None of the functions
// takes a This pointer, so the table serves one database.
#define PCD_PROTOCOL_GUID \
  { 0x11b34006, 0xd85b, 0x4d0a, { 0xa2, 0x90, 0xd5, 0xa5, 0x71, 0x31, 0x0e, 0xf7 } }

// Called when a value is set, before it is stored.
typedef VOID(EFIAPI *PCD_PROTOCOL_CALLBACK)(CONST EFI_GUID *CallBackGuid, UINTN CallBackToken, VOID *TokenData,
                                            UINTN TokenDataSize);

// Selects the SKU whose values later reads return, so it should run before SKU-dependent tokens
// are read.
typedef VOID(EFIAPI *PCD_PROTOCOL_SET_SKU)(UINTN SkuId);
// The getters return the bare value with no status, so a caller cannot detect a bad token or a
// wrong width from the result.
typedef UINT8(EFIAPI *PCD_PROTOCOL_GET8)(UINTN TokenNumber);
typedef UINT16(EFIAPI *PCD_PROTOCOL_GET16)(UINTN TokenNumber);
typedef UINT32(EFIAPI *PCD_PROTOCOL_GET32)(UINTN TokenNumber);
typedef UINT64(EFIAPI *PCD_PROTOCOL_GET64)(UINTN TokenNumber);
// Returns the address of the value, not a copy; its length comes from GetSize. Change it through
// SetPtr, since writing through the pointer bypasses the callbacks.
typedef VOID *(EFIAPI *PCD_PROTOCOL_GET_POINTER)(UINTN TokenNumber);
typedef BOOLEAN(EFIAPI *PCD_PROTOCOL_GET_BOOLEAN)(UINTN TokenNumber);
typedef UINTN(EFIAPI *PCD_PROTOCOL_GET_SIZE)(UINTN TokenNumber);
typedef UINT8(EFIAPI *PCD_PROTOCOL_GET_EX_8)(CONST EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT16(EFIAPI *PCD_PROTOCOL_GET_EX_16)(CONST EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT32(EFIAPI *PCD_PROTOCOL_GET_EX_32)(CONST EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT64(EFIAPI *PCD_PROTOCOL_GET_EX_64)(CONST EFI_GUID *Guid, UINTN TokenNumber);
typedef VOID *(EFIAPI *PCD_PROTOCOL_GET_EX_POINTER)(CONST EFI_GUID *Guid, UINTN TokenNumber);
typedef BOOLEAN(EFIAPI *PCD_PROTOCOL_GET_EX_BOOLEAN)(CONST EFI_GUID *Guid, UINTN TokenNumber);
typedef UINTN(EFIAPI *PCD_PROTOCOL_GET_EX_SIZE)(CONST EFI_GUID *Guid, UINTN TokenNumber);
// Unlike the getters, setters report failure, so check the status: a width that does not match the
// token's is refused.
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET8)(UINTN TokenNumber, UINT8 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET16)(UINTN TokenNumber, UINT16 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET32)(UINTN TokenNumber, UINT32 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET64)(UINTN TokenNumber, UINT64 Value);
// SizeOfBuffer is a pointer because it works both ways: it gives the length of Buffer and, if that
// exceeds the token's maximum, receives the maximum while the call fails.
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_POINTER)(UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_BOOLEAN)(UINTN TokenNumber, BOOLEAN Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_EX_8)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINT8 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_EX_16)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINT16 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_EX_32)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINT32 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_EX_64)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINT64 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_EX_POINTER)(CONST EFI_GUID *Guid, UINTN TokenNumber,
                                                        UINTN *SizeOfBuffer, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_EX_BOOLEAN)(CONST EFI_GUID *Guid, UINTN TokenNumber, BOOLEAN Value);
// A NULL Guid registers for a plain token, a GUID for an Ex token. CancelCallback needs the same
// Guid, token and function to find the registration again.
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_CALLBACK_ONSET)(CONST EFI_GUID *Guid, UINTN TokenNumber,
                                                        PCD_PROTOCOL_CALLBACK CallBackFunction);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_CANCEL_CALLBACK)(CONST EFI_GUID *Guid, UINTN TokenNumber,
                                                         PCD_PROTOCOL_CALLBACK CallBackFunction);
// Walks the tokens of one space, or the plain tokens when Guid is NULL. Start with *TokenNumber at
// 0 and pass each result back until EFI_NOT_FOUND.
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_GET_NEXT_TOKEN)(CONST EFI_GUID *Guid, UINTN *TokenNumber);
// Walks the token spaces in the same manner, starting with *Guid set to NULL.
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_GET_NEXT_TOKENSPACE)(CONST EFI_GUID **Guid);

// Callers reach a function by its slot, so the order is part of the interface. The groups start at
// slot 1 (Get), 8 (Get Ex), 15 (Set), 21 (Set Ex) and 27 (callbacks and enumeration).
typedef struct {
  PCD_PROTOCOL_SET_SKU SetSku;
  PCD_PROTOCOL_GET8 Get8;
  PCD_PROTOCOL_GET16 Get16;
  PCD_PROTOCOL_GET32 Get32;
  PCD_PROTOCOL_GET64 Get64;
  PCD_PROTOCOL_GET_POINTER GetPtr;
  PCD_PROTOCOL_GET_BOOLEAN GetBool;
  PCD_PROTOCOL_GET_SIZE GetSize;
  PCD_PROTOCOL_GET_EX_8 Get8Ex;
  PCD_PROTOCOL_GET_EX_16 Get16Ex;
  PCD_PROTOCOL_GET_EX_32 Get32Ex;
  PCD_PROTOCOL_GET_EX_64 Get64Ex;
  PCD_PROTOCOL_GET_EX_POINTER GetPtrEx;
  PCD_PROTOCOL_GET_EX_BOOLEAN GetBoolEx;
  PCD_PROTOCOL_GET_EX_SIZE GetSizeEx;
  PCD_PROTOCOL_SET8 Set8;
  PCD_PROTOCOL_SET16 Set16;
  PCD_PROTOCOL_SET32 Set32;
  PCD_PROTOCOL_SET64 Set64;
  PCD_PROTOCOL_SET_POINTER SetPtr;
  PCD_PROTOCOL_SET_BOOLEAN SetBool;
  PCD_PROTOCOL_SET_EX_8 Set8Ex;
  PCD_PROTOCOL_SET_EX_16 Set16Ex;
  PCD_PROTOCOL_SET_EX_32 Set32Ex;
  PCD_PROTOCOL_SET_EX_64 Set64Ex;
  PCD_PROTOCOL_SET_EX_POINTER SetPtrEx;
  PCD_PROTOCOL_SET_EX_BOOLEAN SetBoolEx;
  PCD_PROTOCOL_CALLBACK_ONSET CallbackOnSet;
  PCD_PROTOCOL_CANCEL_CALLBACK CancelCallback;
  PCD_PROTOCOL_GET_NEXT_TOKEN GetNextToken;
  PCD_PROTOCOL_GET_NEXT_TOKENSPACE GetNextTokenSpace;
} PCD_PROTOCOL;
// Catches an added or dropped member but not two swapped ones, as all slots are 8 bytes; the
// offset checks below pin selected slots for that reason.
static_assert(sizeof(PCD_PROTOCOL) == 31 * 8, "configuration database protocol: 31 slots");
static_assert(OFFSET_OF(PCD_PROTOCOL, Get16) == 2 * 8 && OFFSET_OF(PCD_PROTOCOL, GetBool) == 6 * 8,
              "configuration database protocol slots");
static_assert(OFFSET_OF(PCD_PROTOCOL, Set16) == 16 * 8 && OFFSET_OF(PCD_PROTOCOL, SetBool) == 20 * 8,
              "configuration database protocol slots");
// Slot 30 is the last of 31, at byte 240.
static_assert(OFFSET_OF(PCD_PROTOCOL, GetNextTokenSpace) == 30 * 8, "configuration database protocol slots");

inline EFI_GUID gPcdProtocolGuid = PCD_PROTOCOL_GUID;
