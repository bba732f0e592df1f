// Common parts of the testbed's device-path services: the pool the results come from, byte
// access to nodes, text formatting and parsing helpers, and the node-kind table that drives both
// text directions. Host code.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <Uefi.h>

namespace testbed::dptext {

// Results are handed to callers, who free them to the pool: the machine's pool once the services
// are installed, the C heap before that (native tests that call the functions directly).
using PoolAllocateFn = void *(*)(UINTN Size);
using PoolFreeFn = void (*)(void *Buffer);
void SetPool(PoolAllocateFn Allocate, PoolFreeFn Free);
void *PoolAllocate(UINTN Size);  // zeroed; nullptr when out of memory
void PoolFree(void *Buffer);
CHAR16 *PoolString(const std::u16string &Text);

// Nodes are byte records, read and written unaligned.
inline UINT16 NodeLength(const void *Node) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Node);
  return static_cast<UINT16>(Bytes[2] | (Bytes[3] << 8));
}
inline bool IsEndNode(const void *Node) { return static_cast<const UINT8 *>(Node)[0] == END_DEVICE_PATH_TYPE; }
inline bool IsEndEntire(const void *Node) {
  return IsEndNode(Node) && static_cast<const UINT8 *>(Node)[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}
template <typename T> T ReadField(const UINT8 *Node, UINTN Offset) {
  T Value;
  std::memcpy(&Value, Node + Offset, sizeof(T));
  return Value;
}
template <typename T> void WriteField(UINT8 *Node, UINTN Offset, T Value) { std::memcpy(Node + Offset, &Value, sizeof(T)); }
UINT64 ReadUnsigned(const UINT8 *Node, UINTN Offset, UINTN Size);
void WriteUnsigned(UINT8 *Node, UINTN Offset, UINTN Size, UINT64 Value);

// Text output: printf-style ASCII formatting appended as UCS-2.
void Append(std::u16string &Out, const char *Format, ...) __attribute__((format(printf, 2, 3)));
void AppendGuid(std::u16string &Out, const EFI_GUID &Guid);
void AppendHexBytes(std::u16string &Out, const UINT8 *Bytes, UINTN Count);
void AppendIpv4(std::u16string &Out, const UINT8 *Address);
void AppendIpv6(std::u16string &Out, const UINT8 *Address);
void AppendAscii(std::u16string &Out, const UINT8 *Bytes, UINTN MaxCount);  // up to a NUL

// Text input. Numbers are hexadecimal with "0x", decimal otherwise; every parser rejects
// malformed text (and trailing garbage) instead of guessing.
bool ParseNumber(const std::u16string &Text, UINT64 &Value);
bool ParseGuid(const std::u16string &Text, EFI_GUID &Guid);
bool ParseHexBytes(const std::u16string &Text, std::vector<UINT8> &Bytes);
bool ParseIpv4(const std::u16string &Text, UINT8 *Address);
bool ParseIpv6(const std::u16string &Text, UINT8 *Address);
std::string ToAscii(const std::u16string &Text);

// One field of a node that prints as one parameter.
enum class FieldKind : UINT8 {
  None,
  Hex,      // "0x%X" of a 1-, 2-, 4- or 8-byte integer
  Decimal,  // "%u"
  Guid,     // the registry form, upper case
  Hex64,    // "%016X": all 16 digits, no prefix
};
struct Field {
  UINT8 Offset;
  UINT8 Size;
  FieldKind Kind;
};

struct NodeKind;
using ToTextFn = void (*)(std::u16string &Out, const NodeKind &Kind, const UINT8 *Node, UINT16 Length,
                          bool DisplayOnly, bool AllowShortcuts);
// Fills a node that starts as Kind.Length zero bytes (header written afterwards from its size).
using FromTextFn = bool (*)(std::vector<UINT8> &Node, const NodeKind &Kind, const std::vector<std::u16string> &Params);

// A text form of a node. Several kinds can share one (type, subtype): the shortcuts (PciRoot,
// VenPcAnsi, UsbHID, VirtualDisk, ...) carry the value (Selector) or GUID that picks them; the
// first kind of a (type, subtype) is the one the printer starts from.
struct NodeKind {
  const char *Name;
  UINT8 Type;
  UINT8 SubType;
  UINT16 Length;  // the fixed part: to-text needs at least this much, from-text builds this much
  Field Fields[6];
  ToTextFn ToText;      // nullptr: print Fields
  FromTextFn FromText;  // nullptr: parse Fields
  UINT32 Selector;
  const EFI_GUID *Guid;
};

const NodeKind *FindKindByName(const std::string &Name);
const NodeKind *FindKindByNode(UINT8 Type, UINT8 SubType);
// The shortcut of (Type, SubType) with this selector or GUID, or nullptr.
const NodeKind *FindShortcut(UINT8 Type, UINT8 SubType, UINT32 Selector, const EFI_GUID *Guid);

void PrintFields(std::u16string &Out, const NodeKind &Kind, const UINT8 *Node);
bool ParseFields(std::vector<UINT8> &Node, const NodeKind &Kind, const std::vector<std::u16string> &Params);
void PrintGenericNode(std::u16string &Out, const UINT8 *Node, UINT16 Length);

// The converters behind the protocols (the protocol entries add the pool copy).
bool NodeToText(std::u16string &Out, const UINT8 *Node, bool DisplayOnly, bool AllowShortcuts);
bool PathToText(std::u16string &Out, const UINT8 *Path, bool DisplayOnly, bool AllowShortcuts);
bool TextToNode(const std::u16string &Text, std::vector<UINT8> &Node);
bool TextToPath(const std::u16string &Text, std::vector<UINT8> &Path);

// Custom converters, by node family.
void AcpiToText(std::u16string &, const NodeKind &, const UINT8 *, UINT16, bool, bool);
void AcpiExToText(std::u16string &, const NodeKind &, const UINT8 *, UINT16, bool, bool);
void AcpiAdrToText(std::u16string &, const NodeKind &, const UINT8 *, UINT16, bool, bool);
void VendorToText(std::u16string &, const NodeKind &, const UINT8 *, UINT16, bool, bool);
void AtaToText(std::u16string &, const NodeKind &, const UINT8 *, UINT16, bool, bool);
void UsbClassToText(std::u16string &, const NodeKind &, const UINT8 *, UINT16, bool, bool);
void UsbWwidToText(std::u16string &, const NodeKind &, const UINT8 *, UINT16, bool, bool);
void MacToText(std::u16string &, const NodeKind &, const UINT8 *, UINT16, bool, bool);
void Ipv4ToText(std::u16string &, const NodeKind &, const UINT8 *, UINT16, bool, bool);
void Ipv6ToText(std::u16string &, const NodeKind &, const UINT8 *, UINT16, bool, bool);
void UartToText(std::u16string &, const NodeKind &, const UINT8 *, UINT16, bool, bool);
void IscsiToText(std::u16string &, const NodeKind &, const UINT8 *, UINT16, bool, bool);
void NvmeToText(std::u16string &, const NodeKind &, const UINT8 *, UINT16, bool, bool);
void UriToText(std::u16string &, const NodeKind &, const UINT8 *, UINT16, bool, bool);
void HardDriveToText(std::u16string &, const NodeKind &, const UINT8 *, UINT16, bool, bool);
void CdromToText(std::u16string &, const NodeKind &, const UINT8 *, UINT16, bool, bool);
void FilePathToText(std::u16string &, const NodeKind &, const UINT8 *, UINT16, bool, bool);
void RamDiskToText(std::u16string &, const NodeKind &, const UINT8 *, UINT16, bool, bool);
void BbsToText(std::u16string &, const NodeKind &, const UINT8 *, UINT16, bool, bool);

bool AcpiFromText(std::vector<UINT8> &, const NodeKind &, const std::vector<std::u16string> &);
bool AcpiShortcutFromText(std::vector<UINT8> &, const NodeKind &, const std::vector<std::u16string> &);
bool AcpiExFromText(std::vector<UINT8> &, const NodeKind &, const std::vector<std::u16string> &);
bool AcpiAdrFromText(std::vector<UINT8> &, const NodeKind &, const std::vector<std::u16string> &);
bool VendorFromText(std::vector<UINT8> &, const NodeKind &, const std::vector<std::u16string> &);
bool VendorShortcutFromText(std::vector<UINT8> &, const NodeKind &, const std::vector<std::u16string> &);
bool UartFlowControlFromText(std::vector<UINT8> &, const NodeKind &, const std::vector<std::u16string> &);
bool AtaFromText(std::vector<UINT8> &, const NodeKind &, const std::vector<std::u16string> &);
bool UsbClassFromText(std::vector<UINT8> &, const NodeKind &, const std::vector<std::u16string> &);
bool UsbWwidFromText(std::vector<UINT8> &, const NodeKind &, const std::vector<std::u16string> &);
bool MacFromText(std::vector<UINT8> &, const NodeKind &, const std::vector<std::u16string> &);
bool Ipv4FromText(std::vector<UINT8> &, const NodeKind &, const std::vector<std::u16string> &);
bool Ipv6FromText(std::vector<UINT8> &, const NodeKind &, const std::vector<std::u16string> &);
bool UartFromText(std::vector<UINT8> &, const NodeKind &, const std::vector<std::u16string> &);
bool IscsiFromText(std::vector<UINT8> &, const NodeKind &, const std::vector<std::u16string> &);
bool NvmeFromText(std::vector<UINT8> &, const NodeKind &, const std::vector<std::u16string> &);
bool UriFromText(std::vector<UINT8> &, const NodeKind &, const std::vector<std::u16string> &);
bool HardDriveFromText(std::vector<UINT8> &, const NodeKind &, const std::vector<std::u16string> &);
bool RamDiskFromText(std::vector<UINT8> &, const NodeKind &, const std::vector<std::u16string> &);
bool BbsFromText(std::vector<UINT8> &, const NodeKind &, const std::vector<std::u16string> &);
bool GenericFromText(std::vector<UINT8> &, const NodeKind &, const std::vector<std::u16string> &);

}  // namespace testbed::dptext
