// Text of the media nodes whose forms are more than a list of numbers: hard-drive partitions,
// CD-ROM boot entries, file paths and RAM disks; and of the BIOS boot-specification node.
#include "DevicePathTextInternal.h"

namespace testbed::dptext {

namespace {

// Limit is inclusive, so a limit of 0 accepts nothing but zero.
bool ParseLimited(const std::u16string &Text, UINT64 Limit, UINT64 &Value) {
  return ParseNumber(Text, Value) && Value <= Limit;
}

// Values of the signature type byte at offset 41; HardDriveFromText writes them and
// HardDriveToText chooses its form by them.
constexpr UINT8 kMbrSignature = 1;
constexpr UINT8 kGuidSignature = 2;

}  // namespace

// Layout: partition number 4, start 8, size 16, signature (16 bytes) 24, MBR type 40,
// signature type 41.
void HardDriveToText(std::u16string &Out, const NodeKind &Kind, const UINT8 *Node, UINT16 Length, bool DisplayOnly,
                     bool AllowShortcuts) {
  UINT32 Partition = ReadField<UINT32>(Node, 4);
  switch (Node[41]) {
    case kMbrSignature:
      Append(Out, "HD(%u,MBR,0x%08X,", Partition, ReadField<UINT32>(Node, 24));
      break;
    case kGuidSignature:
      Append(Out, "HD(%u,GPT,", Partition);
      AppendGuid(Out, ReadField<EFI_GUID>(Node, 24));
      Out.push_back(u',');
      break;
    default:
      // The signature's layout is unknown for other types, so a 0 holds its place and keeps start
      // and size in the fourth and fifth positions.
      Append(Out, "HD(%u,%u,0,", Partition, Node[41]);
      break;
  }
  Append(Out, "0x%llX,0x%llX)", static_cast<unsigned long long>(ReadField<UINT64>(Node, 8)),
         static_cast<unsigned long long>(ReadField<UINT64>(Node, 16)));
}

// Start and size may be left out and are then 0; partition, type and signature are required. The
// second parameter decides how the third is read: a 32-bit number for MBR, a GUID for GPT.
bool HardDriveFromText(std::vector<UINT8> &Node, const NodeKind &Kind, const std::vector<std::u16string> &Params) {
  UINT64 Partition, Start = 0, Size = 0;
  if (Params.size() < 3 || Params.size() > 5 || !ParseLimited(Params[0], 0xFFFFFFFF, Partition) ||
      (Params.size() > 3 && !ParseNumber(Params[3], Start)) || (Params.size() > 4 && !ParseNumber(Params[4], Size))) {
    return false;
  }
  if (Params[1] == u"MBR") {
    UINT64 Signature;
    if (!ParseLimited(Params[2], 0xFFFFFFFF, Signature)) {
      return false;
    }
    Node[40] = 1;  // PC-AT partition table
    Node[41] = kMbrSignature;
    // An MBR signature fills only the first 4 of the 16 signature bytes; the rest keep the zeros
    // TextToNode put there.
    WriteField<UINT32>(Node.data(), 24, static_cast<UINT32>(Signature));
  } else if (Params[1] == u"GPT") {
    EFI_GUID Signature;
    if (!ParseGuid(Params[2], Signature)) {
      return false;
    }
    Node[40] = 2;  // GUID partition table
    Node[41] = kGuidSignature;
    WriteField(Node.data(), 24, Signature);
  } else {
    UINT64 Type, Signature;
    // For a numeric type the signature must be 0, matching what HardDriveToText prints, and the
    // partition table byte at 40 stays 0.
    if (!ParseLimited(Params[1], 0xFF, Type) || !ParseLimited(Params[2], 0, Signature)) {
      return false;
    }
    Node[41] = static_cast<UINT8>(Type);
  }
  WriteField<UINT32>(Node.data(), 4, static_cast<UINT32>(Partition));
  WriteField<UINT64>(Node.data(), 8, Start);
  WriteField<UINT64>(Node.data(), 16, Size);
  return true;
}

// Layout: boot entry 4, start 8, size 16; the display form shows the entry alone.
void CdromToText(std::u16string &Out, const NodeKind &Kind, const UINT8 *Node, UINT16 Length, bool DisplayOnly,
                 bool AllowShortcuts) {
  if (DisplayOnly) {
    Append(Out, "CDROM(0x%X)", ReadField<UINT32>(Node, 4));
    return;
  }
  PrintFields(Out, Kind, Node);
}

// The UCS-2 name fills the node after its header (NUL-terminated, but never read past the node).
void FilePathToText(std::u16string &Out, const NodeKind &Kind, const UINT8 *Node, UINT16 Length, bool DisplayOnly,
                    bool AllowShortcuts) {
  // Starts after the 4-byte header and reads only whole characters, so an odd last byte is
  // ignored.
  for (UINT16 Offset = 4; Offset + 2 <= Length; Offset += 2) {
    CHAR16 Char = ReadField<CHAR16>(Node, Offset);
    if (Char == 0) {
      break;
    }
    Out.push_back(Char);
  }
}

// Layout: start (64 bits) 4, end 12, type GUID 20, instance 36.
void RamDiskToText(std::u16string &Out, const NodeKind &Kind, const UINT8 *Node, UINT16 Length, bool DisplayOnly,
                   bool AllowShortcuts) {
  auto Start = static_cast<unsigned long long>(ReadField<UINT64>(Node, 4));
  auto End = static_cast<unsigned long long>(ReadField<UINT64>(Node, 12));
  EFI_GUID Type = ReadField<EFI_GUID>(Node, 20);
  UINT16 Instance = ReadField<UINT16>(Node, 36);
  // Type 4 and subtype 9 are the RAM disk node; the type GUID picks the shortcut. The short form
  // leaves the GUID out because its name already stands for it.
  if (const NodeKind *Shortcut = FindShortcut(4, 9, 0, &Type)) {
    Append(Out, "%s(0x%llX,0x%llX,%u)", Shortcut->Name, Start, End, Instance);
    return;
  }
  Append(Out, "RamDisk(0x%llX,0x%llX,%u,", Start, End, Instance);
  AppendGuid(Out, Type);
  Out.push_back(u')');
}

bool RamDiskFromText(std::vector<UINT8> &Node, const NodeKind &Kind, const std::vector<std::u16string> &Params) {
  // A kind with its own GUID is a shortcut and takes start, end and instance; the general RamDisk
  // form needs the type GUID as a fourth parameter.
  UINTN Expected = Kind.Guid != nullptr ? 3 : 4;
  UINT64 Start, End, Instance;
  EFI_GUID Type;
  if (Params.size() != Expected || !ParseNumber(Params[0], Start) || !ParseNumber(Params[1], End) ||
      !ParseLimited(Params[2], 0xFFFF, Instance)) {
    return false;
  }
  if (Kind.Guid != nullptr) {
    Type = *Kind.Guid;
  } else if (!ParseGuid(Params[3], Type)) {
    return false;
  }
  WriteField<UINT64>(Node.data(), 4, Start);
  WriteField<UINT64>(Node.data(), 12, End);
  WriteField(Node.data(), 20, Type);
  WriteField<UINT16>(Node.data(), 36, static_cast<UINT16>(Instance));
  return true;
}

// Layout: device type 4, status flags 6, description (ASCII) from 8 on.
namespace {
// The index is the device type, so the order matters. Entry 0 is null, and both users below stay
// within 1 to 6.
const char *const kBbsTypes[] = {nullptr, "Floppy", "HD", "CDROM", "PCMCIA", "USB", "Network"};
}

void BbsToText(std::u16string &Out, const NodeKind &Kind, const UINT8 *Node, UINT16 Length, bool DisplayOnly,
               bool AllowShortcuts) {
  UINT16 Type = ReadField<UINT16>(Node, 4);
  if (Type >= 1 && Type <= 6) {
    Append(Out, "BBS(%s,", kBbsTypes[Type]);
  } else {
    Append(Out, "BBS(0x%X,", Type);
  }
  // The description takes whatever follows the 8 fixed bytes, so its room is the node's length
  // less 8.
  AppendAscii(Out, Node + 8, Length - 8u);
  // The display form leaves out the flags; read back, such text has two parameters and gets flags
  // of 0.
  if (!DisplayOnly) {
    Append(Out, ",0x%X", ReadField<UINT16>(Node, 6));
  }
  Out.push_back(u')');
}

bool BbsFromText(std::vector<UINT8> &Node, const NodeKind &Kind, const std::vector<std::u16string> &Params) {
  if (Params.size() < 2 || Params.size() > 3) {
    return false;
  }
  UINT64 Type = 0, Flags = 0;
  // Starts at 1 because entry 0 is null and cannot be compared with text.
  for (UINT64 Index = 1; Index <= 6; Index++) {
    if (ToAscii(Params[0]) == kBbsTypes[Index]) {
      Type = Index;
    }
  }
  // Type is still 0 when no name matched, and only then is the parameter read as a number: USB
  // gives 5 directly, while 0x80 is parsed here.
  if ((Type == 0 && !ParseLimited(Params[0], 0xFFFF, Type)) ||
      (Params.size() == 3 && !ParseLimited(Params[2], 0xFFFF, Flags))) {
    return false;
  }
  WriteField<UINT16>(Node.data(), 4, static_cast<UINT16>(Type));
  WriteField<UINT16>(Node.data(), 6, static_cast<UINT16>(Flags));
  // The description is appended one byte per character, so only ASCII fits. A refusal halfway
  // leaves a partial node, which TextToNode reports as a failure.
  for (CHAR16 Char : Params[1]) {
    if (Char >= 0x80) {
      return false;
    }
    Node.push_back(static_cast<UINT8>(Char));
  }
  Node.push_back(0);
  return true;
}

}  // namespace testbed::dptext
