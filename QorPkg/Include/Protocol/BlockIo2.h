// Block I/O 2 protocol: block I/O with asynchronous tokens (UEFI specification).
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Protocol/BlockIo.h>

// Declares block access that can complete after the call returns. It shares EFI_BLOCK_IO_MEDIA
// with the first protocol, and its read, write and flush calls add a token that carries the
// completion event and final status.
#define EFI_BLOCK_IO2_PROTOCOL_GUID \
  { 0xa77b2472, 0xe282, 0x4e9f, { 0xa2, 0x45, 0xc2, 0xc0, 0xe2, 0x7b, 0xbc, 0xc1 } }

typedef struct _EFI_BLOCK_IO2_PROTOCOL EFI_BLOCK_IO2_PROTOCOL;

// A NULL token, or a token whose Event is NULL, makes the call synchronous.
typedef struct {
  // For an asynchronous call, the token and the data buffer must outlive the call;
  // TransactionStatus is meaningful once this event is signalled.
  EFI_EVENT Event;
  EFI_STATUS TransactionStatus;
} EFI_BLOCK_IO2_TOKEN;
static_assert(sizeof(EFI_BLOCK_IO2_TOKEN) == 16, "block I/O 2 token layout");

typedef EFI_STATUS(EFIAPI *EFI_BLOCK_RESET_EX)(EFI_BLOCK_IO2_PROTOCOL *This, BOOLEAN ExtendedVerification);
typedef EFI_STATUS(EFIAPI *EFI_BLOCK_READ_EX)(EFI_BLOCK_IO2_PROTOCOL *This, UINT32 MediaId, EFI_LBA LBA,
                                              EFI_BLOCK_IO2_TOKEN *Token, UINTN BufferSize, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_BLOCK_WRITE_EX)(EFI_BLOCK_IO2_PROTOCOL *This, UINT32 MediaId, EFI_LBA LBA,
                                               EFI_BLOCK_IO2_TOKEN *Token, UINTN BufferSize, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_BLOCK_FLUSH_EX)(EFI_BLOCK_IO2_PROTOCOL *This, EFI_BLOCK_IO2_TOKEN *Token);

struct _EFI_BLOCK_IO2_PROTOCOL {
  // Sits at offset 0 because there is no Revision field, so this structure can't be cast to
  // EFI_BLOCK_IO_PROTOCOL, where Media is at offset 8.
  EFI_BLOCK_IO_MEDIA *Media;
  EFI_BLOCK_RESET_EX Reset;
  EFI_BLOCK_READ_EX ReadBlocksEx;
  EFI_BLOCK_WRITE_EX WriteBlocksEx;
  EFI_BLOCK_FLUSH_EX FlushBlocksEx;
};
static_assert(sizeof(EFI_BLOCK_IO2_PROTOCOL) == 40, "block I/O 2 layout");

inline EFI_GUID gEfiBlockIo2ProtocolGuid = EFI_BLOCK_IO2_PROTOCOL_GUID;
