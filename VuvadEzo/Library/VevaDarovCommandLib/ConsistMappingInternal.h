// Consistent mapping names inside the command library: the name record every node serialiser
// adds to, and the helpers that build the hardware-only path and the name's items.
#pragma once

#include <Uefi.h>

#include <Library/BaseMemoryLib.h>
#include <Library/VevaDarovCommandLib.h>

// The kind of media a name starts with ("F", "FP", "HD", "CD").
typedef enum : UINT32 {
  MTDTypeUnknown = 0,
  MTDTypeFloppy = 1,
  MTDTypeHardDisk = 2,
  MTDTypeCDRom = 3,
} CONSIST_MEDIA_KIND;
static_assert(sizeof(CONSIST_MEDIA_KIND) == 4, "media kind is 32 bits");

// A growing pool string; Len is its size in bytes with the NUL (0 while Str is NULL).
typedef struct {
  CHAR16 *Str;
  UINTN Len;
} CONSIST_TEXT;

// The name of one device while its nodes are walked.
typedef struct {
  UINTN Hi;                 // position of the hardware-only path in the table
  CONSIST_MEDIA_KIND Mtd;
  CONSIST_TEXT Csd;         // the items after the position
  BOOLEAN Digital;          // the next item in digits (TRUE) or letters (FALSE)
} CONSIST_NAME_ITEM;

// One node handed to a serialiser: its bytes where they lie (possibly unaligned), their length
// (checked against the node's record before the serialiser runs) and the whole path.
typedef struct {
  CONST UINT8 *Bytes;
  UINTN Length;
  CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath;
} CONSIST_NODE;

// An aligned copy of the node's fixed record (the caller checked that the node holds it).
template <typename Record> Record ConsistReadNode(CONST CONSIST_NODE *Node) {
  Record Copy;
  CopyMem(&Copy, Node->Bytes, sizeof(Record));
  return Copy;
}

// Appends formatted text (at most 4096 bytes of it) to Text. EFI_OUT_OF_RESOURCES when the text
// cannot grow (Text is left as it was).
EFI_STATUS EFIAPI ConsistAppendFormat(CONSIST_TEXT *Text, CONST CHAR16 *Format, ...);
// Appends Number in base 25 with the letters 'a' to 'y', most significant first.
EFI_STATUS EFIAPI ConsistAppendLetters(CONSIST_TEXT *Text, UINT64 Number);
// One number item: decimal in digit mode, letters otherwise; then the mode flips.
EFI_STATUS EFIAPI ConsistAppendNumber(CONSIST_NAME_ITEM *Item, UINT64 Number);
// One text item of hexadecimal digits: in digit mode 0 and 2-9 as they are, 1 as "16" and A-F as
// "10" to "15"; in letter mode 0-9 as a-j and A-F as k-p; other characters are dropped. Then the
// mode flips.
EFI_STATUS EFIAPI ConsistAppendText(CONSIST_NAME_ITEM *Item, CONST CHAR16 *Text);

// Nodes of type 1, and of type 2 unless they name a serial or parallel port, a keyboard or a
// floppy controller by their EISA product number.
BOOLEAN EFIAPI ConsistIsHardwareNode(CONST EFI_DEVICE_PATH_PROTOCOL *Node);
// The hardware-only nodes of a valid path, each preceded by one end-of-instance node for every
// other node met before it (allocated); NULL when memory is short. A path without hardware nodes
// gives the path of one end node.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI ConsistHardwarePath(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// Walks every node of a valid path through the node serialisers into Item.
EFI_STATUS EFIAPI ConsistNodeInfo(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, CONSIST_NAME_ITEM *Item);
