// Text of the messaging nodes whose forms are more than a list of numbers: ATA, USB class and
// WWID, MAC, IPv4, IPv6, UART, iSCSI, NVMe namespace and URI.
#include "DevicePathTextInternal.h"

namespace testbed::dptext {

namespace {

// The range test runs after a successful parse, so a failed parse never has its Value compared.
// Limit is inclusive: 0xFFFF accepts 65535 and refuses 65536. Use Value on true alone, since after
// a range failure it may hold the oversized number.
bool ParseLimited(const std::u16string &Text, UINT64 Limit, UINT64 &Value) {
  return ParseNumber(Text, Value) && Value <= Limit;
}

// The parameter at Index, or true (nothing to do) when it is absent.
template <typename Fn> bool Optional(const std::vector<std::u16string> &Params, UINTN Index, Fn Parse) {
  // The size test comes first and keeps Params[Index] in bounds. An absent parameter leaves the
  // caller's variable or node byte as it was, so defaults must be set before the call. An empty
  // string still counts as present and goes to Parse.
  return Index >= Params.size() || Parse(Params[Index]);
}

// 6 and 17 are the IP protocol numbers of TCP and UDP. Other values print in hex, so 58 becomes
// 0x3A, and ParseProtocol takes both spellings back.
void AppendProtocol(std::u16string &Out, UINT16 Protocol) {
  if (Protocol == 6) {
    Append(Out, "TCP");
  } else if (Protocol == 17) {
    Append(Out, "UDP");
  } else {
    Append(Out, "0x%X", Protocol);
  }
}

// Names match case-sensitively, and a plain number is accepted too, so 17 and UDP give the same
// result. Protocol is written on success alone, which lets callers keep their default until then.
bool ParseProtocol(const std::u16string &Text, UINT16 &Protocol) {
  UINT64 Value;
  if (Text == u"TCP") {
    Value = 6;
  } else if (Text == u"UDP") {
    Value = 17;
  } else if (!ParseLimited(Text, 0xFFFF, Value)) {
    return false;
  }
  Protocol = static_cast<UINT16>(Value);
  return true;
}

}  // namespace

// Layout: PrimarySecondary at 4, SlaveMaster at 5, LUN (16 bits) at 6.
void AtaToText(std::u16string &Out, const NodeKind &Kind, const UINT8 *Node, UINT16 Length, bool DisplayOnly,
               bool AllowShortcuts) {
  UINT16 Lun = ReadField<UINT16>(Node, 6);
  // The display form drops bytes 4 and 5, so a node rebuilt from it cannot recover the channel or
  // the drive position.
  if (DisplayOnly) {
    Append(Out, "Ata(0x%X)", Lun);
    return;
  }
  // A nonzero byte selects the second name whatever its value, so a stored 2 prints as Secondary
  // and parses back as 1.
  Append(Out, "Ata(%s,%s,0x%X)", Node[4] != 0 ? "Secondary" : "Primary", Node[5] != 0 ? "Slave" : "Master", Lun);
}

bool AtaFromText(std::vector<UINT8> &Node, const NodeKind &Kind, const std::vector<std::u16string> &Params) {
  UINT64 Lun = 0;
  if (Params.size() == 1) {  // the display form: the LUN alone
    if (!ParseLimited(Params[0], 0xFFFF, Lun)) {
      return false;
    }
    // Bytes 4 and 5 stay as the caller prepared them, because the one-parameter form says nothing
    // about them.
    WriteField<UINT16>(Node.data(), 6, static_cast<UINT16>(Lun));
    return true;
  }
  if (Params.size() != 3) {
    return false;
  }
  // Accepts either name or the number 0 or 1, and sets Value when one of them matches. Limit 1
  // refuses 2 and above, though the node byte could hold them.
  auto Choice = [](const std::u16string &Text, const char16_t *Zero, const char16_t *One, UINT8 &Value) {
    UINT64 Number;
    if (Text == Zero) {
      Value = 0;
    } else if (Text == One) {
      Value = 1;
    } else if (ParseLimited(Text, 1, Number)) {
      Value = static_cast<UINT8>(Number);
    } else {
      return false;
    }
    return true;
  };
  // Choice writes straight into Node, so a bad third parameter returns false with bytes 4 and 5
  // already changed. A node must not be used after false.
  if (!Choice(Params[0], u"Primary", u"Secondary", Node[4]) || !Choice(Params[1], u"Master", u"Slave", Node[5]) ||
      !ParseLimited(Params[2], 0xFFFF, Lun)) {
    return false;
  }
  WriteField<UINT16>(Node.data(), 6, static_cast<UINT16>(Lun));
  return true;
}

// Layout: vendor at 4, product at 6, class at 8, subclass at 9, protocol at 10.
void UsbClassToText(std::u16string &Out, const NodeKind &Kind, const UINT8 *Node, UINT16 Length, bool DisplayOnly,
                    bool AllowShortcuts) {
  UINT16 Vendor = ReadField<UINT16>(Node, 4);
  UINT16 Product = ReadField<UINT16>(Node, 6);
  UINT8 Class = Node[8], SubClass = Node[9], Protocol = Node[10];
  if (AllowShortcuts) {
    // Class 0xFE is looked up together with its subclass. Subclass 2 gives selector 0xFE02 and the
    // name UsbIrdaBridge, which implies both bytes, so the protocol is the last value left to
    // print.
    if (Class == 0xFE) {
      if (const NodeKind *Shortcut = FindShortcut(3, 15, 0xFE00u | SubClass, nullptr)) {
        Append(Out, "%s(0x%X,0x%X,0x%X)", Shortcut->Name, Vendor, Product, Protocol);
        return;
      }
    } else if (const NodeKind *Shortcut = FindShortcut(3, 15, Class, nullptr)) {
      // This name fixes the class alone, so the subclass has to be printed: class 3, subclass 1,
      // protocol 2 ends in 0x1,0x2 under UsbHID.
      Append(Out, "%s(0x%X,0x%X,0x%X,0x%X)", Shortcut->Name, Vendor, Product, SubClass, Protocol);
      return;
    }
  }
  // Also reached for class 0xFE when its subclass has no row in the table, such as 0xFE04, because
  // the inner test falls through.
  Append(Out, "UsbClass(0x%X,0x%X,0x%X,0x%X,0x%X)", Vendor, Product, Class, SubClass, Protocol);
}

// Targets maps each parameter position to its node byte. It holds pointers into Node, so Node must
// not grow while they are in use. The first two slots are null because vendor and product are 16
// bits wide and are written by offset.
bool UsbClassFromText(std::vector<UINT8> &Node, const NodeKind &Kind, const std::vector<std::u16string> &Params) {
  // UsbClass(vendor,product,class,subclass,protocol); UsbXxx(vendor,product,subclass,protocol);
  // the class-0xFE names (vendor,product,protocol).
  std::vector<UINT8 *> Targets = {nullptr, nullptr, &Node[8], &Node[9], &Node[10]};
  // The selector tells which bytes the name already fixes. Up to 0xFF it is the class, 0xFFFF
  // marks the plain UsbClass form, and other values pack both bytes: 0xFE02 sets Node[8] to 0xFE
  // and Node[9] to 0x02, leaving the third parameter for Node[10].
  if (Kind.Selector <= 0xFF) {
    Node[8] = static_cast<UINT8>(Kind.Selector);
    Targets = {nullptr, nullptr, &Node[9], &Node[10]};
  } else if (Kind.Selector != 0xFFFF) {
    Node[8] = static_cast<UINT8>(Kind.Selector >> 8);
    Node[9] = static_cast<UINT8>(Kind.Selector);
    Targets = {nullptr, nullptr, &Node[10]};
  }
  // This bound keeps the loop inside Targets. Fewer parameters are accepted, and the bytes they
  // would have set keep their prepared values.
  if (Params.size() > Targets.size()) {
    return false;
  }
  for (UINTN Index = 0; Index < Params.size(); Index++) {
    UINT64 Value;
    if (!ParseLimited(Params[Index], Index < 2 ? 0xFFFF : 0xFF, Value)) {
      return false;
    }
    // Index 0 goes to offset 4 and index 1 to offset 6. Taking this branch for both keeps the null
    // slots from being dereferenced.
    if (Index < 2) {
      WriteField<UINT16>(Node.data(), 4 + 2 * Index, static_cast<UINT16>(Value));
    } else {
      *Targets[Index] = static_cast<UINT8>(Value);
    }
  }
  return true;
}

// Layout: interface at 4, vendor at 6, product at 8, serial number (UCS-2) from 10 on.
void UsbWwidToText(std::u16string &Out, const NodeKind &Kind, const UINT8 *Node, UINT16 Length, bool DisplayOnly,
                   bool AllowShortcuts) {
  // The text puts the interface third although the node stores it first, hence the offsets 6, 8,
  // 4.
  Append(Out, "UsbWwid(0x%X,0x%X,0x%X,\"", ReadField<UINT16>(Node, 6), ReadField<UINT16>(Node, 8),
         ReadField<UINT16>(Node, 4));
  // Requiring two whole bytes stops the loop before half a character when the length is odd. With
  // Length 14 it reads at 10 and 12.
  for (UINT16 Offset = 10; Offset + 2 <= Length; Offset += 2) {
    CHAR16 Char = ReadField<CHAR16>(Node, Offset);
    // Ends at the terminator that UsbWwidFromText appends, which keeps it out of the text. A
    // serial number without one ends with the node.
    if (Char == 0) {
      break;
    }
    Out.push_back(Char);
  }
  Append(Out, "\")");
}

bool UsbWwidFromText(std::vector<UINT8> &Node, const NodeKind &Kind, const std::vector<std::u16string> &Params) {
  UINT64 Vendor, Product, Interface;
  if (Params.size() != 4 || !ParseLimited(Params[0], 0xFFFF, Vendor) || !ParseLimited(Params[1], 0xFFFF, Product) ||
      !ParseLimited(Params[2], 0xFFFF, Interface)) {
    return false;
  }
  std::u16string Serial = Params[3];
  // The size test guards front and back on an empty string and stops a lone quote from counting as
  // both the opening and the closing one. Unquoted text is taken as it stands.
  if (Serial.size() >= 2 && Serial.front() == u'"' && Serial.back() == u'"') {
    Serial = Serial.substr(1, Serial.size() - 2);
  }
  WriteField<UINT16>(Node.data(), 4, static_cast<UINT16>(Interface));
  WriteField<UINT16>(Node.data(), 6, static_cast<UINT16>(Vendor));
  WriteField<UINT16>(Node.data(), 8, static_cast<UINT16>(Product));
  // Each character is stored low byte first behind the fixed part, so Node must be exactly 10
  // bytes long here. The length bytes in the header are not updated by this growth.
  for (CHAR16 Char : Serial) {
    Node.push_back(static_cast<UINT8>(Char));
    Node.push_back(static_cast<UINT8>(Char >> 8));
  }
  Node.insert(Node.end(), {0, 0});
  return true;
}

// Layout: address (32 bytes) at 4, interface type at 36; types 0 and 1 use 6 address bytes.
void MacToText(std::u16string &Out, const NodeKind &Kind, const UINT8 *Node, UINT16 Length, bool DisplayOnly,
               bool AllowShortcuts) {
  UINT8 IfType = Node[36];
  Append(Out, "MAC(");
  // The type decides how much of the 32-byte field is printed; the other bytes are dropped from
  // the text for types 0 and 1.
  AppendHexBytes(Out, Node + 4, IfType <= 1 ? 6 : 32);
  Append(Out, ",0x%X)", IfType);
}

bool MacFromText(std::vector<UINT8> &Node, const NodeKind &Kind, const std::vector<std::u16string> &Params) {
  std::vector<UINT8> Address;
  UINT64 IfType = 0;
  if (Params.empty() || Params.size() > 2 || !ParseHexBytes(Params[0], Address) || Address.size() > 32 ||
      !Optional(Params, 1, [&](const std::u16string &T) { return ParseLimited(T, 0xFF, IfType); })) {
    return false;
  }
  // The limit of 32 makes the copy end at offset 36 at the latest, just before the type byte. A
  // shorter address leaves the rest of the field as it was.
  std::memcpy(Node.data() + 4, Address.data(), Address.size());
  Node[36] = static_cast<UINT8>(IfType);
  return true;
}

// Layout: local 4, remote 8, local port 12, remote port 14, protocol 16, static 18, and in the
// 27-byte form gateway 19 and subnet mask 23.
void Ipv4ToText(std::u16string &Out, const NodeKind &Kind, const UINT8 *Node, UINT16 Length, bool DisplayOnly,
                bool AllowShortcuts) {
  Append(Out, "IPv4(");
  // The remote address leads the text although the local one comes first in the node, and the
  // display form stops after it. The ports at 12 and 14 have no place in either form.
  AppendIpv4(Out, Node + 8);
  if (!DisplayOnly) {
    Out.push_back(u',');
    AppendProtocol(Out, ReadField<UINT16>(Node, 16));
    Append(Out, ",%s,", Node[18] != 0 ? "Static" : "DHCP");
    AppendIpv4(Out, Node + 4);
    // Gateway and mask are two 4-byte fields from offset 19, so reading them needs 27 bytes; the
    // short form has 19.
    if (Length >= 27) {
      Out.push_back(u',');
      AppendIpv4(Out, Node + 19);
      Out.push_back(u',');
      AppendIpv4(Out, Node + 23);
    }
  }
  Out.push_back(u')');
}

bool Ipv4FromText(std::vector<UINT8> &Node, const NodeKind &Kind, const std::vector<std::u16string> &Params) {
  // Grows the node past the 19 bytes listed in the table and zeroes the new part, so an omitted
  // gateway or mask is zero. It must precede the calls to Node.data() below, since growing may
  // move the buffer.
  Node.resize(27);
  UINT16 Protocol = 0;
  // The chain runs in parameter order and stops at the first failure, by which time earlier
  // addresses are already in Node. Protocol waits in a local and is written after the whole chain
  // has passed.
  if (Params.empty() || Params.size() > 6 || !ParseIpv4(Params[0], Node.data() + 8) ||
      !Optional(Params, 1, [&](const std::u16string &T) { return ParseProtocol(T, Protocol); }) ||
      !Optional(Params, 2, [&](const std::u16string &T) {
        Node[18] = T == u"Static" ? 1 : 0;
        return T == u"Static" || T == u"DHCP";
      }) ||
      !Optional(Params, 3, [&](const std::u16string &T) { return ParseIpv4(T, Node.data() + 4); }) ||
      !Optional(Params, 4, [&](const std::u16string &T) { return ParseIpv4(T, Node.data() + 19); }) ||
      !Optional(Params, 5, [&](const std::u16string &T) { return ParseIpv4(T, Node.data() + 23); })) {
    return false;
  }
  WriteField<UINT16>(Node.data(), 16, Protocol);
  return true;
}

// Layout: local 4, remote 20, local port 36, remote port 38, protocol 40, origin 42, and in the
// 60-byte form prefix length 43 and gateway 44.
void Ipv6ToText(std::u16string &Out, const NodeKind &Kind, const UINT8 *Node, UINT16 Length, bool DisplayOnly,
                bool AllowShortcuts) {
  static const char *const kOrigins[] = {"Static", "StatelessAutoConfigure", "StatefulAutoConfigure"};
  Append(Out, "IPv6(");
  AppendIpv6(Out, Node + 20);
  if (!DisplayOnly) {
    Out.push_back(u',');
    AppendProtocol(Out, ReadField<UINT16>(Node, 40));
    // Origins of 2 and above share the last name, which also keeps the index inside the
    // three-entry array.
    Append(Out, ",%s,", kOrigins[Node[42] < 2 ? Node[42] : 2]);
    AppendIpv6(Out, Node + 4);
    // 60 is the gateway's offset 44 plus its 16 bytes.
    if (Length >= 60) {
      Append(Out, ",0x%X,", Node[43]);
      AppendIpv6(Out, Node + 44);
    }
  }
  Out.push_back(u')');
}

bool Ipv6FromText(std::vector<UINT8> &Node, const NodeKind &Kind, const std::vector<std::u16string> &Params) {
  // As with IPv4, the resize gives the long form whatever the parameter count and has to come
  // before pointers into Node are taken.
  Node.resize(60);
  UINT16 Protocol = 0;
  UINT64 Prefix = 0;
  if (Params.empty() || Params.size() > 6 || !ParseIpv6(Params[0], Node.data() + 20) ||
      !Optional(Params, 1, [&](const std::u16string &T) { return ParseProtocol(T, Protocol); }) ||
      !Optional(Params, 2, [&](const std::u16string &T) {
        if (T == u"Static") {
          Node[42] = 0;
        } else if (T == u"StatelessAutoConfigure") {
          Node[42] = 1;
        } else if (T == u"StatefulAutoConfigure") {
          Node[42] = 2;
        } else {
          return false;
        }
        return true;
      }) ||
      !Optional(Params, 3, [&](const std::u16string &T) { return ParseIpv6(T, Node.data() + 4); }) ||
      !Optional(Params, 4, [&](const std::u16string &T) { return ParseLimited(T, 0xFF, Prefix); }) ||
      !Optional(Params, 5, [&](const std::u16string &T) { return ParseIpv6(T, Node.data() + 44); })) {
    return false;
  }
  WriteField<UINT16>(Node.data(), 40, Protocol);
  Node[43] = static_cast<UINT8>(Prefix);
  return true;
}

// Layout: reserved 4, baud rate (64 bits) 8, data bits 16, parity 17, stop bits 18.
void UartToText(std::u16string &Out, const NodeKind &Kind, const UINT8 *Node, UINT16 Length, bool DisplayOnly,
                bool AllowShortcuts) {
  static const char kParity[] = "DNEOMS";
  static const char *const kStopBits[] = {"D", "1", "1.5", "2"};
  UINT64 Baud = ReadField<UINT64>(Node, 8);
  Append(Out, "Uart(");
  // Zero stands for the default in both baud rate and data bits. A node with 115200, 8, parity 1
  // and stop bits 1 prints as Uart(115200,8,N,1).
  if (Baud == 0) {
    Append(Out, "DEFAULT,");
  } else {
    Append(Out, "%llu,", static_cast<unsigned long long>(Baud));
  }
  if (Node[16] == 0) {
    Append(Out, "DEFAULT,");
  } else {
    Append(Out, "%u,", Node[16]);
  }
  // The stored byte is the index into each table, so the tests against 6 and 4 keep the reads in
  // bounds; larger values print as x.
  Append(Out, "%c,%s)", Node[17] < 6 ? kParity[Node[17]] : 'x', Node[18] < 4 ? kStopBits[Node[18]] : "x");
}

bool UartFromText(std::vector<UINT8> &Node, const NodeKind &Kind, const std::vector<std::u16string> &Params) {
  if (Params.size() != 4) {
    return false;
  }
  UINT64 Baud = 0, DataBits = 0;
  // DEFAULT skips the parse and leaves the initial zero, matching what UartToText prints for zero.
  if ((Params[0] != u"DEFAULT" && !ParseNumber(Params[0], Baud)) ||
      (Params[1] != u"DEFAULT" && !ParseLimited(Params[1], 0xFF, DataBits))) {
    return false;
  }
  static const std::u16string kParity = u"DNEOMS";
  static const char16_t *const kStopBits[] = {u"D", u"1", u"1.5", u"2"};
  // Exactly one letter is required. Wrong length and unknown letter both end as npos, so one test
  // below covers them.
  UINTN Parity = Params[2].size() == 1 ? kParity.find(Params[2][0]) : std::u16string::npos;
  // 4 is one past the last index and means that no stop-bit text matched.
  UINTN StopBits = 4;
  for (UINTN Index = 0; Index < 4; Index++) {
    if (Params[3] == kStopBits[Index]) {
      StopBits = Index;
    }
  }
  if (Parity == std::u16string::npos || StopBits == 4) {
    return false;
  }
  // Writing starts after every check has passed, so a false result leaves Node untouched.
  WriteField<UINT64>(Node.data(), 8, Baud);
  Node[16] = static_cast<UINT8>(DataBits);
  Node[17] = static_cast<UINT8>(Parity);
  Node[18] = static_cast<UINT8>(StopBits);
  return true;
}

// Layout: network protocol 4, login options 6, LUN (8 bytes, as stored) 8, portal group 16,
// target name (ASCII) from 18 on. Login options: bit 1 header digest CRC32C, bit 3 data digest
// CRC32C, bit 11 no authentication, bit 12 one-way CHAP (else mutual CHAP).
void IscsiToText(std::u16string &Out, const NodeKind &Kind, const UINT8 *Node, UINT16 Length, bool DisplayOnly,
                 bool AllowShortcuts) {
  UINT16 Options = ReadField<UINT16>(Node, 6);
  Append(Out, "iSCSI(");
  // Length must be at least 18, because the subtraction is unsigned and would wrap to a huge count
  // below that.
  AppendAscii(Out, Node + 18, Length - 18u);
  Append(Out, ",0x%X,0x", ReadField<UINT16>(Node, 16));
  AppendHexBytes(Out, Node + 8, 8);
  // Bit 11 is tested first and wins over bit 12. Options 0x1002 print as CRC32C,None,CHAP_UNI.
  Append(Out, ",%s,%s,%s,", (Options & 0x2) != 0 ? "CRC32C" : "None", (Options & 0x8) != 0 ? "CRC32C" : "None",
         (Options & 0x800) != 0 ? "None" : ((Options & 0x1000) != 0 ? "CHAP_UNI" : "CHAP_BI"));
  UINT16 Protocol = ReadField<UINT16>(Node, 4);
  // Zero means TCP in this node, unlike the IP nodes, which is why AppendProtocol does not fit
  // here.
  if (Protocol == 0) {
    Append(Out, "TCP)");
  } else {
    Append(Out, "0x%X)", Protocol);
  }
}

bool IscsiFromText(std::vector<UINT8> &Node, const NodeKind &Kind, const std::vector<std::u16string> &Params) {
  if (Params.size() != 7 || Params[0].empty()) {
    return false;
  }
  UINT64 PortalGroup, Protocol = 0;
  std::vector<UINT8> Lun;
  // 18 characters are 0x plus 16 hex digits, that is the 8 bytes the memcpy below reads from Lun.
  // The size test also comes before the substr.
  if (!ParseLimited(Params[1], 0xFFFF, PortalGroup) || Params[2].size() != 18 || Params[2].compare(0, 2, u"0x") != 0 ||
      !ParseHexBytes(Params[2].substr(2), Lun)) {
    return false;
  }
  UINT16 Options = 0;
  for (int Digest = 0; Digest < 2; Digest++) {
    if (Params[3 + Digest] == u"CRC32C") {
      Options |= Digest == 0 ? 0x2 : 0x8;
    } else if (Params[3 + Digest] != u"None") {
      return false;
    }
  }
  if (Params[5] == u"None") {
    Options |= 0x800;
  } else if (Params[5] == u"CHAP_UNI") {
    // CHAP_BI sets neither bit 11 nor bit 12, the combination that IscsiToText prints as CHAP_BI.
    Options |= 0x1000;
  } else if (Params[5] != u"CHAP_BI") {
    return false;
  }
  if (Params[6] != u"TCP" && !ParseLimited(Params[6], 0xFFFF, Protocol)) {
    return false;
  }
  WriteField<UINT16>(Node.data(), 4, static_cast<UINT16>(Protocol));
  WriteField<UINT16>(Node.data(), 6, Options);
  std::memcpy(Node.data() + 8, Lun.data(), 8);
  WriteField<UINT16>(Node.data(), 16, static_cast<UINT16>(PortalGroup));
  for (CHAR16 Char : Params[0]) {
    // The cast to one byte would silently drop the high bits, so non-ASCII names are refused. By
    // then the fixed fields are written and part of the name may be appended.
    if (Char >= 0x80) {
      return false;
    }
    Node.push_back(static_cast<UINT8>(Char));
  }
  Node.push_back(0);
  return true;
}

// Layout: namespace id 4, EUI-64 8 (printed most significant byte first).
void NvmeToText(std::u16string &Out, const NodeKind &Kind, const UINT8 *Node, UINT16 Length, bool DisplayOnly,
                bool AllowShortcuts) {
  Append(Out, "NVMe(0x%X,", ReadField<UINT32>(Node, 4));
  // Walks from offset 15 down to 8, with a dash before each byte but the first. Stored bytes 01 to
  // 08 print as 08-07-06-05-04-03-02-01.
  for (int Index = 7; Index >= 0; Index--) {
    Append(Out, Index == 7 ? "%02X" : "-%02X", Node[8 + Index]);
  }
  Out.push_back(u')');
}

bool NvmeFromText(std::vector<UINT8> &Node, const NodeKind &Kind, const std::vector<std::u16string> &Params) {
  UINT64 Namespace;
  // 23 characters are eight pairs of digits plus seven dashes, which keeps all indexing below in
  // range.
  if (Params.size() != 2 || !ParseLimited(Params[0], 0xFFFFFFFF, Namespace) || Params[1].size() != 23) {
    return false;
  }
  for (int Index = 0; Index < 8; Index++) {
    std::vector<UINT8> Byte;
    // Pairs start at 0, 3 and so on up to 21, with a dash two places after each start. The last
    // pair has none, hence the test for Index below 7.
    if ((Index < 7 && Params[1][Index * 3 + 2] != u'-') || !ParseHexBytes(Params[1].substr(Index * 3, 2), Byte)) {
      return false;
    }
    // Reverses the order again: the first pair goes to Node[15] and the last to Node[8].
    Node[8 + 7 - Index] = Byte[0];
  }
  WriteField<UINT32>(Node.data(), 4, static_cast<UINT32>(Namespace));
  return true;
}

// The URI's bytes fill the node after its header.
void UriToText(std::u16string &Out, const NodeKind &Kind, const UINT8 *Node, UINT16 Length, bool DisplayOnly,
               bool AllowShortcuts) {
  Append(Out, "Uri(");
  AppendAscii(Out, Node + 4, Length - 4u);
  Out.push_back(u')');
}

bool UriFromText(std::vector<UINT8> &Node, const NodeKind &Kind, const std::vector<std::u16string> &Params) {
  // The parameters were split at commas, so they are joined again: a URI ending in x=1,2 arrives
  // in two pieces and is stored whole. No terminator is added, and no parameters give an empty
  // URI.
  for (UINTN Index = 0; Index < Params.size(); Index++) {  // commas belong to the URI
    if (Index != 0) {
      Node.push_back(',');
    }
    for (CHAR16 Char : Params[Index]) {
      if (Char >= 0x80) {
        return false;
      }
      Node.push_back(static_cast<UINT8>(Char));
    }
  }
  return true;
}

}  // namespace testbed::dptext
