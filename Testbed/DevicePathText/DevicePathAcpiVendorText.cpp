// Text of the ACPI nodes (with the PciRoot-style shortcuts) and of the three vendor nodes (with
// the terminal-type and flow-control shortcuts of the messaging vendor node).
#include "DevicePathTextInternal.h"

namespace testbed::dptext {

namespace {

// With A as 1, P is 16 and N is 14: 16 << 10 | 14 << 5 | 16 is 0x4000 + 0x1C0 + 0x10.
constexpr UINT32 kPnpVendor = 0x41D0;  // "PNP" compressed as an EISA vendor code

// "PNP0A03" and other EISA identifiers: three letters and four hexadecimal digits.
bool ParseEisaId(const std::u16string &Text, UINT32 &Id) {
  if (Text.size() != 7) {
    return false;
  }
  UINT32 Vendor = 0;
  for (int Index = 0; Index < 3; Index++) {
    if (Text[Index] < u'A' || Text[Index] > u'Z') {
      return false;
    }
    // Each letter takes five bits with A as 1, since '@' is the character before 'A'; the first
    // letter ends up in the highest bits.
    Vendor = Vendor << 5 | ((Text[Index] - u'@') & 0x1F);
  }
  UINT64 Product;
  // The 0x prefix has the four digits read as hexadecimal even when they are all decimal digits,
  // as in PNP0303.
  if (!ParseNumber(u"0x" + Text.substr(3), Product)) {
    return false;
  }
  // The product goes in the upper half and the vendor in the lower: PNP0A03 gives 0x0A0341D0.
  Id = static_cast<UINT32>(Product << 16) | Vendor;
  return true;
}

// Tries the EISA form first and then a plain number that fits 32 bits. Hid is written only on
// success.
bool ParseHid(const std::u16string &Text, UINT32 &Hid) {
  UINT64 Value;
  if (ParseEisaId(Text, Hid)) {
    return true;
  }
  if (!ParseNumber(Text, Value) || Value > 0xFFFFFFFF) {
    return false;
  }
  Hid = static_cast<UINT32>(Value);
  return true;
}

// Limit is inclusive. A number above it has already been stored in Value when this returns false,
// so callers must not use Value then.
bool ParseUnsigned(const std::u16string &Text, UINT64 Limit, UINT64 &Value) {
  return ParseNumber(Text, Value) && Value <= Limit;
}

}  // namespace

// Layout: HID at 4, UID at 8.
void AcpiToText(std::u16string &Out, const NodeKind &Kind, const UINT8 *Node, UINT16 Length, bool DisplayOnly,
                bool AllowShortcuts) {
  UINT32 Hid = ReadField<UINT32>(Node, 4);
  UINT32 Uid = ReadField<UINT32>(Node, 8);
  // The lower half of the HID tells whether the vendor is PNP, and the upper half is the product
  // that selects a shortcut. A product without a shortcut, say 0x0A08 with UID 0, would print as
  // Acpi(PNP0A08,0x0); any other vendor prints the whole HID as a number.
  if ((Hid & 0xFFFF) == kPnpVendor) {
    if (const NodeKind *Shortcut = FindShortcut(Node[0], Node[1], Hid >> 16, nullptr)) {
      Append(Out, "%s(0x%X)", Shortcut->Name, Uid);
      return;
    }
    Append(Out, "Acpi(PNP%04X,0x%X)", Hid >> 16, Uid);
    return;
  }
  Append(Out, "Acpi(0x%08X,0x%X)", Hid, Uid);
}

// The UID may be left out and is then 0. TextToNode has already sized Node from the kind's length,
// which must cover the 12 bytes written here.
bool AcpiFromText(std::vector<UINT8> &Node, const NodeKind &Kind, const std::vector<std::u16string> &Params) {
  UINT32 Hid;
  UINT64 Uid = 0;
  if (Params.empty() || Params.size() > 2 || !ParseHid(Params[0], Hid) ||
      (Params.size() == 2 && !ParseUnsigned(Params[1], 0xFFFFFFFF, Uid))) {
    return false;
  }
  WriteField<UINT32>(Node.data(), 4, Hid);
  WriteField<UINT32>(Node.data(), 8, static_cast<UINT32>(Uid));
  return true;
}

// The inverse of the shortcut branch in AcpiToText: the kind's Selector is the PNP product, so
// 0x0A03 gives the HID 0x0A0341D0. The only parameter is the UID, 0 when absent.
bool AcpiShortcutFromText(std::vector<UINT8> &Node, const NodeKind &Kind, const std::vector<std::u16string> &Params) {
  UINT64 Uid = 0;
  if (Params.size() > 1 || (Params.size() == 1 && !ParseUnsigned(Params[0], 0xFFFFFFFF, Uid))) {
    return false;
  }
  WriteField<UINT32>(Node.data(), 4, Kind.Selector << 16 | kPnpVendor);
  WriteField<UINT32>(Node.data(), 8, static_cast<UINT32>(Uid));
  return true;
}

// Expanded ACPI node. Layout: HID 4, UID 8, CID 12, then the NUL-terminated ASCII HID, UID and
// CID strings in that order. Without HID and CID strings but with a UID string it prints as
// AcpiExp(HID,CID,UIDSTR); otherwise AcpiEx(HID,CID,UID,HIDSTR,CIDSTR,UIDSTR).
namespace {

// Undoes ParseEisaId: 0x0A0341D0 yields the letter values 16, 14 and 16, then the upper half as
// four digits, so PNP0A03.
void AppendEisaId(std::u16string &Out, UINT32 Id) {
  Append(Out, "%c%c%c%04X", '@' + ((Id >> 10) & 0x1F), '@' + ((Id >> 5) & 0x1F), '@' + (Id & 0x1F), Id >> 16);
}

// The three strings after the fixed part; false when they do not all end inside the node.
bool ExpandedStrings(const UINT8 *Node, UINT16 Length, std::string Strings[3]) {
  UINTN Offset = 16;
  for (int Index = 0; Index < 3; Index++) {
    Strings[Index].clear();
    while (Offset < Length && Node[Offset] != 0) {
      Strings[Index].push_back(static_cast<char>(Node[Offset++]));
    }
    // The inner loop stops at a NUL or at the node's end. Reaching the end means the string has no
    // terminator; otherwise the increment steps over the NUL to the next string.
    if (Offset++ >= Length) {
      return false;
    }
  }
  return true;
}

// Refuses a NUL because it would end the string early inside the node and shift the strings after
// it. Empty text is accepted.
bool ParseAsciiText(const std::u16string &Text, std::string &Out) {
  Out.clear();
  for (CHAR16 Char : Text) {
    if (Char == 0 || Char >= 0x80) {
      return false;
    }
    Out.push_back(static_cast<char>(Char));
  }
  return true;
}

}  // namespace

void AcpiExToText(std::u16string &Out, const NodeKind &Kind, const UINT8 *Node, UINT16 Length, bool DisplayOnly,
                  bool AllowShortcuts) {
  std::string Strings[3];  // HID, UID, CID
  // Without three terminated strings the fields cannot be told apart, so the node is printed in
  // the generic form.
  if (!ExpandedStrings(Node, Length, Strings)) {
    PrintGenericNode(Out, Node, Length);
    return;
  }
  UINT32 Hid = ReadField<UINT32>(Node, 4), Uid = ReadField<UINT32>(Node, 8), Cid = ReadField<UINT32>(Node, 12);
  auto Ascii = [&](const std::string &Text) {
    for (char Char : Text) {
      // The cast keeps a byte of 0x80 or above from being sign-extended into a different 16-bit
      // character.
      Out.push_back(static_cast<UINT8>(Char));
    }
  };
  if (Strings[0].empty() && Strings[2].empty() && !Strings[1].empty()) {
    Append(Out, "AcpiExp(");
    AppendEisaId(Out, Hid);
    Out.push_back(u',');
    if (Cid == 0) {
      // A zero CID would print as @@@0000, which ParseEisaId refuses; AcpiExFromText reads "0" as
      // no CID.
      Out.push_back(u'0');
    } else {
      AppendEisaId(Out, Cid);
    }
    Out.push_back(u',');
    Ascii(Strings[1]);
    Out.push_back(u')');
    return;
  }
  Append(Out, "AcpiEx(");
  AppendEisaId(Out, Hid);
  Out.push_back(u',');
  AppendEisaId(Out, Cid);
  Append(Out, ",0x%X,", Uid);
  Ascii(Strings[0]);
  Out.push_back(u',');
  // The text puts the CID string before the UID string, while the node stores UID before CID,
  // hence index 2 ahead of index 1.
  Ascii(Strings[2]);
  Out.push_back(u',');
  Ascii(Strings[1]);
  Out.push_back(u')');
}

// AcpiEx(HID,CID,UID,HIDSTR,CIDSTR,UIDSTR) and AcpiExp(HID,CID,UIDSTR); a CID of "0" is none.
bool AcpiExFromText(std::vector<UINT8> &Node, const NodeKind &Kind, const std::vector<std::u16string> &Params) {
  // Both names share this parser; Selector 1 marks the kind with the three-parameter form.
  bool Short = Kind.Selector == 1;
  if (Params.size() != (Short ? 3u : 6u)) {
    return false;
  }
  UINT32 Hid, Cid = 0;
  UINT64 Uid = 0;
  std::string HidText, UidText, CidText;
  if (!ParseHid(Params[0], Hid) || (Params[1] != u"0" && !ParseHid(Params[1], Cid))) {
    return false;
  }
  if (Short) {
    // The UID string is required here because AcpiExToText picks the short form only when that
    // string is present.
    if (!ParseAsciiText(Params[2], UidText) || UidText.empty()) {
      return false;
    }
  } else if (!ParseUnsigned(Params[2], 0xFFFFFFFF, Uid) || !ParseAsciiText(Params[3], HidText) ||
             !ParseAsciiText(Params[4], CidText) || !ParseAsciiText(Params[5], UidText)) {
    return false;
  }
  WriteField<UINT32>(Node.data(), 4, Hid);
  WriteField<UINT32>(Node.data(), 8, static_cast<UINT32>(Uid));
  WriteField<UINT32>(Node.data(), 12, Cid);
  // The strings go after the fixed part in node order, not in parameter order. An empty one still
  // adds its NUL, since ExpandedStrings expects three terminators; the short form with UID string
  // "A" appends 00 41 00 00.
  for (const std::string *Text : {&HidText, &UidText, &CidText}) {
    Node.insert(Node.end(), Text->begin(), Text->end());
    Node.push_back(0);
  }
  return true;
}

// One or more 32-bit _ADR values.
void AcpiAdrToText(std::u16string &Out, const NodeKind &Kind, const UINT8 *Node, UINT16 Length, bool DisplayOnly,
                   bool AllowShortcuts) {
  Append(Out, "AcpiAdr(");
  // Only whole 4-byte values are printed: a 14-byte node gives those at 4 and 8 and leaves out the
  // last two bytes.
  for (UINT16 Offset = 4; Offset + 4 <= Length; Offset += 4) {
    Append(Out, Offset == 4 ? "0x%X" : ",0x%X", ReadField<UINT32>(Node, Offset));
  }
  Out.push_back(u')');
}

bool AcpiAdrFromText(std::vector<UINT8> &Node, const NodeKind &Kind, const std::vector<std::u16string> &Params) {
  if (Params.empty()) {
    return false;
  }
  // Cuts the node back to its header so that each parameter can append its own four bytes; two
  // values make a 12-byte node.
  Node.resize(4);
  for (const std::u16string &Param : Params) {
    UINT64 Adr;
    if (!ParseUnsigned(Param, 0xFFFFFFFF, Adr)) {
      return false;
    }
    UINTN Offset = Node.size();
    Node.resize(Offset + 4);
    // data() is taken again after each resize, because growing the vector may move its storage.
    WriteField<UINT32>(Node.data(), Offset, static_cast<UINT32>(Adr));
  }
  return true;
}

// Layout: GUID at 4, vendor data from 20 to the node's end.
void VendorToText(std::u16string &Out, const NodeKind &Kind, const UINT8 *Node, UINT16 Length, bool DisplayOnly,
                  bool AllowShortcuts) {
  EFI_GUID Guid = ReadField<EFI_GUID>(Node, 4);
  if (const NodeKind *Shortcut = FindShortcut(Node[0], Node[1], 0, &Guid)) {
    // The flow-control kind is recognised by its parser, as it is the shortcut that carries data
    // after the GUID. A node too short for the 32-bit map at 20 falls through to the plain vendor
    // form.
    if (Shortcut->FromText == UartFlowControlFromText) {
      if (Length >= 24) {
        // The index is the map value; UartFlowControlFromText turns the same three names back into
        // 0, 1 and 2, so both must change together.
        static const char *const kFlow[] = {"None", "Hardware", "XonXoff"};
        UINT32 Map = ReadField<UINT32>(Node, 20);
        if (Map < 3) {
          Append(Out, "UartFlowCtrl(%s)", kFlow[Map]);
        } else {
          Append(Out, "UartFlowCtrl(0x%X)", Map);
        }
        return;
      }
    } else if (Length == 20) {
      // The short name stands for the GUID alone, so it is used only when nothing follows the
      // GUID; a node with data prints in full and keeps it.
      Append(Out, "%s()", Shortcut->Name);
      return;
    }
  }
  Append(Out, "%s(", Kind.Name);
  AppendGuid(Out, Guid);
  if (Length > 20) {
    Out.push_back(u',');
    AppendHexBytes(Out, Node + 20, Length - 20u);
  }
  Out.push_back(u')');
}

// The data parameter is optional. Its bytes are appended, so the kind's length must be 20 for them
// to start where VendorToText looks.
bool VendorFromText(std::vector<UINT8> &Node, const NodeKind &Kind, const std::vector<std::u16string> &Params) {
  EFI_GUID Guid;
  std::vector<UINT8> Data;
  if (Params.empty() || Params.size() > 2 || !ParseGuid(Params[0], Guid) ||
      (Params.size() == 2 && !ParseHexBytes(Params[1], Data))) {
    return false;
  }
  WriteField(Node.data(), 4, Guid);
  Node.insert(Node.end(), Data.begin(), Data.end());
  return true;
}

// The name alone decides the node: the GUID comes from the kind's table entry, which must
// therefore have one.
bool VendorShortcutFromText(std::vector<UINT8> &Node, const NodeKind &Kind, const std::vector<std::u16string> &Params) {
  if (!Params.empty()) {
    return false;
  }
  WriteField(Node.data(), 4, *Kind.Guid);
  return true;
}

// The names must match exactly, case included; other text must be a 32-bit number, which lets the
// UartFlowCtrl(0x5) that VendorToText prints be read back.
bool UartFlowControlFromText(std::vector<UINT8> &Node, const NodeKind &Kind, const std::vector<std::u16string> &Params) {
  if (Params.size() != 1) {
    return false;
  }
  UINT64 Map;
  if (Params[0] == u"None") {
    Map = 0;
  } else if (Params[0] == u"Hardware") {
    Map = 1;
  } else if (Params[0] == u"XonXoff") {
    Map = 2;
  } else if (!ParseUnsigned(Params[0], 0xFFFFFFFF, Map)) {
    return false;
  }
  WriteField(Node.data(), 4, *Kind.Guid);
  WriteField<UINT32>(Node.data(), 20, static_cast<UINT32>(Map));
  return true;
}

}  // namespace testbed::dptext
