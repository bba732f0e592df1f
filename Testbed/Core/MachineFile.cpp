// The machine description file and the testbed's command line. The file holds "key = value"
// lines ('#' starts a comment); the command line's options say the same things and win.
#include <cctype>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "CoreInternal.h"

namespace testbed {
namespace {

// Strips blanks, tabs and carriage returns from both ends, so lines ending in CR LF read the same
// as plain ones. Text made up only of these characters gives an empty string, not an error.
std::string Trim(const std::string &Text) {
  size_t First = Text.find_first_not_of(" \t\r");
  if (First == std::string::npos) {
    return "";
  }
  size_t Last = Text.find_last_not_of(" \t\r");
  return Text.substr(First, Last - First + 1);
}

// Cuts at each comma and trims every piece. A comma cannot be escaped, so no directory, label or
// path passed through here can contain one. Empty text gives no parts at all, which is why callers
// test Parts.empty() before reading Parts[0]. "a,,b" gives an empty middle part, while a comma at
// the very end adds nothing.
std::vector<std::string> SplitCommas(const std::string &Text) {
  std::vector<std::string> Parts;
  std::stringstream In(Text);
  std::string Part;
  while (std::getline(In, Part, ',')) {
    Parts.push_back(Trim(Part));
  }
  return Parts;
}

// Base 0 lets the prefix choose the radix: "16" is 16, "0x10" is 16 and "010" is octal 8. The
// number must run to the end of the text, so "12z" fails. Value is written even when the result is
// false, so callers must test the result first.
bool ParseNumber(const std::string &Text, uint64_t &Value) {
  if (Text.empty()) {
    return false;
  }
  char *End = nullptr;
  Value = std::strtoull(Text.c_str(), &End, 0);
  return End != nullptr && *End == '\0';
}

// "256M", "1G", "65536", "0x1000000".
bool ParseSize(const std::string &Text, uint64_t &Bytes) {
  if (Text.empty()) {
    return false;
  }
  // K, M and G are not hexadecimal digits, so a suffix can't be confused with the last digit of a
  // "0x" number. A lone "M" leaves Digits empty, and ParseNumber then rejects it.
  uint64_t Scale = 1;
  std::string Digits = Text;
  switch (Text.back()) {
    case 'K': case 'k': Scale = 1ull << 10; Digits.pop_back(); break;
    case 'M': case 'm': Scale = 1ull << 20; Digits.pop_back(); break;
    case 'G': case 'g': Scale = 1ull << 30; Digits.pop_back(); break;
    default: break;
  }
  uint64_t Value = 0;
  // Dividing the maximum by Scale tests for overflow before the multiplication could wrap. "256M"
  // passes and becomes 256 * 1048576 = 268435456; with G the largest accepted count is
  // 17179869183. Bytes is left untouched on failure.
  if (!ParseNumber(Digits, Value) || Value > UINT64_MAX / Scale) {
    return false;
  }
  Bytes = Value * Scale;
  return true;
}

// The spellings are matched exactly and in lower case, so "Yes" is refused. Value keeps its
// earlier setting when the text is not recognised.
bool ParseBool(const std::string &Text, bool &Value) {
  if (Text == "yes" || Text == "true" || Text == "1" || Text == "on") {
    Value = true;
    return true;
  }
  if (Text == "no" || Text == "false" || Text == "0" || Text == "off") {
    Value = false;
    return true;
  }
  return false;
}

// "DIR[,ro][,label=NAME][,removable][,partition=N][,signature=HEX][,model=TEXT][,serial=TEXT][,bare]"
bool ParseFileSystem(const std::string &Text, FileSystemConfig &Fs) {
  // The first part is the mandatory directory, and the rest may come in any order. When an option
  // is repeated the later one wins, so "ro,rw" ends up writable. An unknown word fails the whole
  // setting, so a typing error is not silently ignored.
  std::vector<std::string> Parts = SplitCommas(Text);
  if (Parts.empty() || Parts[0].empty()) {
    return false;
  }
  Fs.HostDirectory = Parts[0];
  for (size_t Index = 1; Index < Parts.size(); Index++) {
    if (Parts[Index] == "ro") {
      Fs.ReadOnly = true;
    } else if (Parts[Index] == "rw") {
      Fs.ReadOnly = false;
    } else if (Parts[Index].rfind("label=", 0) == 0) {
      Fs.Label = Parts[Index].substr(6);
    } else if (Parts[Index] == "removable") {
      Fs.Removable = true;
    } else if (Parts[Index].rfind("partition=", 0) == 0) {
      uint64_t Number = 0;
      // The range is checked on the 64-bit number before the cast, so a large value can't wrap
      // into 1 to 4.
      if (!ParseNumber(Parts[Index].substr(10), Number) || Number < 1 || Number > 4) {
        return false;
      }
      Fs.Partition = static_cast<uint32_t>(Number);
    } else if (Parts[Index].rfind("signature=", 0) == 0) {
      uint64_t Signature = 0;
      // Zero is refused, as is anything that would lose bits in the 32-bit field.
      if (!ParseNumber(Parts[Index].substr(10), Signature) || Signature == 0 || Signature > 0xFFFFFFFFull) {
        return false;
      }
      Fs.Signature = static_cast<uint32_t>(Signature);
    } else if (Parts[Index].rfind("model=", 0) == 0 && Parts[Index].size() > 6) {
      Fs.Model = Parts[Index].substr(6);
    } else if (Parts[Index].rfind("serial=", 0) == 0) {
      Fs.Serial = Parts[Index].substr(7);
    } else if (Parts[Index] == "bare") {
      Fs.Bare = true;
    } else {
      return false;
    }
  }
  return true;
}

// "MAC[,vlan=N][,ipv4|ipv6][,uri][,file=PATH][,ramdisk]"
bool ParseNetworkBoot(const std::string &Text, NetworkBootConfig &Boot) {
  std::vector<std::string> Parts = SplitCommas(Text);
  // The address must be exactly 12 characters with no separators. This check also keeps the
  // indexing and substr calls in the loop below within the string.
  if (Parts.empty() || Parts[0].size() != 12) {
    return false;
  }
  for (size_t Byte = 0; Byte < 6; Byte++) {
    uint64_t Value = 0;
    // Two characters make one byte, in the order written: with "1a" at positions 2 and 3, Byte is
    // 1 and Mac[1] becomes 0x1A. The "0x" is added because ParseNumber would otherwise read the
    // pair as decimal or octal.
    std::string Digits = "0x" + Parts[0].substr(Byte * 2, 2);
    if (!std::isxdigit(static_cast<unsigned char>(Parts[0][Byte * 2])) ||
        !std::isxdigit(static_cast<unsigned char>(Parts[0][Byte * 2 + 1])) || !ParseNumber(Digits, Value)) {
      return false;
    }
    Boot.Mac[Byte] = static_cast<uint8_t>(Value);
  }
  for (size_t Index = 1; Index < Parts.size(); Index++) {
    uint64_t Number = 0;
    if (Parts[Index].rfind("vlan=", 0) == 0) {
      // VLAN identifiers 0 and 4095 are reserved by IEEE 802.1Q, which leaves 1 to 4094.
      if (!ParseNumber(Parts[Index].substr(5), Number) || Number < 1 || Number > 4094) {
        return false;
      }
      Boot.Vlan = static_cast<uint16_t>(Number);
    } else if (Parts[Index] == "ipv4" || Parts[Index] == "ipv6") {
      // The two words share one field, so if both are given the later one decides.
      Boot.IpVersion = Parts[Index] == "ipv4" ? 4 : 6;
    } else if (Parts[Index] == "uri") {
      Boot.Uri = true;
    } else if (Parts[Index] == "ramdisk") {
      Boot.RamDisk = true;
    } else if (Parts[Index].rfind("file=", 0) == 0 && Parts[Index].size() > 5) {
      Boot.HostFile = Parts[Index].substr(5);
    } else {
      return false;
    }
  }
  return true;
}

// "FILE[,ro][,block=4096][,removable][,no-media]"
bool ParseDisk(const std::string &Text, DiskConfig &Disk) {
  std::vector<std::string> Parts = SplitCommas(Text);
  if (Parts.empty() || Parts[0].empty()) {
    return false;
  }
  Disk.ImageFile = Parts[0];
  for (size_t Index = 1; Index < Parts.size(); Index++) {
    if (Parts[Index] == "ro") {
      Disk.ReadOnly = true;
    } else if (Parts[Index] == "block=512" || Parts[Index] == "block=4096") {
      // The condition has already limited the text to two spellings, so whatever is not 512 must
      // be 4096.
      Disk.BlockSize = Parts[Index] == "block=512" ? 512 : 4096;
    } else if (Parts[Index] == "removable") {
      Disk.Removable = true;
    } else if (Parts[Index] == "no-media") {
      // A drive without a medium is also marked removable, so "no-media" needs no separate
      // "removable".
      Disk.Removable = true;
      Disk.NoMedia = true;
    } else {
      return false;
    }
  }
  return true;
}

// "COLSxROWS"
bool ParseGrid(const std::string &Text, uint32_t &Columns, uint32_t &Rows) {
  // The split is at the first 'x', so sides can't be written in hexadecimal: "0x50x25" splits into
  // "0" and "50x25" and fails. "80x25" gives 80 columns and 25 rows. Both outputs are written only
  // after the two sides have passed the check, so a bad value leaves them alone.
  size_t X = Text.find('x');
  uint64_t C = 0, R = 0;
  if (X == std::string::npos || !ParseNumber(Text.substr(0, X), C) || !ParseNumber(Text.substr(X + 1), R) ||
      C < 1 || R < 1 || C > 1000 || R > 1000) {
    return false;
  }
  Columns = static_cast<uint32_t>(C);
  Rows = static_cast<uint32_t>(R);
  return true;
}

// "NAME=string:TEXT" or "NAME=file:PATH"
// WIDTHxHEIGHT,... with each side 1 to Limit; at least one.
bool ParseSizes(const std::string &Value, uint64_t Limit, std::vector<std::pair<uint32_t, uint32_t>> &Sizes) {
  // Each use replaces the whole list instead of adding to it. After a failure Sizes may hold the
  // entries that came before the bad one.
  Sizes.clear();
  bool Ok = !Value.empty();
  // Start may equal the length of the text, which happens after a trailing comma. The empty piece
  // found there has no 'x' and fails, so "800x600," is refused. For "800x600,1024x768" Start is 0
  // and then 8, and the second round finds no further comma and leaves the loop.
  for (size_t Start = 0; Ok && Start <= Value.size();) {
    size_t Comma = Value.find(',', Start);
    std::string Size = Value.substr(Start, Comma == std::string::npos ? std::string::npos : Comma - Start);
    size_t X = Size.find('x');
    uint64_t W = 0, H = 0;
    Ok = X != std::string::npos && ParseNumber(Size.substr(0, X), W) && ParseNumber(Size.substr(X + 1), H) &&
         W >= 1 && H >= 1 && W <= Limit && H <= Limit;
    if (Ok) {
      Sizes.push_back({uint32_t(W), uint32_t(H)});
    }
    if (Comma == std::string::npos) {
      break;
    }
    Start = Comma + 1;
  }
  return Ok;
}

bool ParseFwCfg(const std::string &Text, FwCfgItemConfig &Item) {
  // Only the first '=' separates name from value, so the text or path after it may contain more of
  // them. A name is required, hence the test for position 0.
  size_t Equals = Text.find('=');
  if (Equals == std::string::npos || Equals == 0) {
    return false;
  }
  Item.Name = Trim(Text.substr(0, Equals));
  std::string Value = Trim(Text.substr(Equals + 1));
  // The prefix decides which of the two fields is filled; the other keeps its default. A value
  // with neither prefix is refused.
  if (Value.rfind("string:", 0) == 0) {
    Item.Value = Value.substr(7);
  } else if (Value.rfind("file:", 0) == 0) {
    Item.HostFile = Value.substr(5);
  } else {
    return false;
  }
  return true;
}

// "TYPE,START,PAGES[,ATTRIBUTE]"
bool ParseMemoryDescriptor(const std::string &Text, MemoryDescriptorConfig &D) {
  std::vector<std::string> Parts = SplitCommas(Text);
  uint64_t Type = 0;
  // The count is tested first, so the short-circuit keeps Parts[0] to Parts[2] from being read
  // when they don't exist. A fourth part is parsed only when present; without it, Attribute keeps
  // the default from its declaration.
  if (Parts.size() < 3 || Parts.size() > 4 || !ParseNumber(Parts[0], Type) || Type > 0xFFFFFFFFull ||
      !ParseNumber(Parts[1], D.Start) || !ParseNumber(Parts[2], D.Pages) ||
      (Parts.size() == 4 && !ParseNumber(Parts[3], D.Attribute))) {
    return false;
  }
  D.Type = static_cast<uint32_t>(Type);
  return true;
}

// A hexadecimal number, with or without "0x".
bool ParseHex(const std::string &Text, uint64_t &Value) {
  if (Text.empty()) {
    return false;
  }
  char *End = nullptr;
  Value = std::strtoull(Text.c_str(), &End, 16);
  return End != nullptr && *End == '\0';
}

// "MIN-MAX", hexadecimal.
bool ParseRange(const std::string &Text, uint64_t &Min, uint64_t &Max) {
  size_t Dash = Text.find('-');
  return Dash != std::string::npos && ParseHex(Text.substr(0, Dash), Min) && ParseHex(Text.substr(Dash + 1), Max) &&
         Min <= Max;
}

// "segment=N,buses=MIN-MAX,io=MIN-MAX,memory=MIN-MAX,configuration=unsupported", hexadecimal.
bool ParseRootBridge(const std::string &Text, RootBridgeConfig &Bridge) {
  // Fields may come in any order and each may be left out, in which case Bridge keeps its default
  // for it. Every part needs an '=' and a known name.
  for (const std::string &Part : SplitCommas(Text)) {
    size_t Equals = Part.find('=');
    if (Equals == std::string::npos) {
      return false;
    }
    std::string Name = Part.substr(0, Equals), Value = Part.substr(Equals + 1);
    uint64_t Number = 0;
    bool Ok = true;
    if (Name == "segment") {
      // The limits applied here are 16 bits for the segment, 8 bits for bus numbers and 16 bits
      // for I/O ports. Memory ranges have only the ordering check from ParseRange.
      Ok = ParseHex(Value, Number) && Number <= 0xFFFF;
      Bridge.Segment = static_cast<uint32_t>(Number);
    } else if (Name == "buses") {
      Ok = ParseRange(Value, Bridge.BusMin, Bridge.BusMax) && Bridge.BusMax <= 0xFF;
    } else if (Name == "io") {
      Ok = ParseRange(Value, Bridge.IoMin, Bridge.IoMax) && Bridge.IoMax <= 0xFFFF;
    } else if (Name == "memory") {
      Ok = ParseRange(Value, Bridge.MemoryMin, Bridge.MemoryMax);
    } else if (Name == "configuration") {
      // "unsupported" is the only accepted value; the other state is expressed by leaving the
      // field out.
      Ok = Value == "unsupported";
      Bridge.ConfigurationUnsupported = Ok;
    } else {
      Ok = false;
    }
    if (!Ok) {
      return false;
    }
  }
  return true;
}

// "SEG:BUS:DEV.FN=FILE" or "BUS:DEV.FN=FILE", hexadecimal numbers.
bool ParsePciFunction(const std::string &Text, PciFunctionConfig &F) {
  size_t Equals = Text.find('=');
  // Refuses text without '=' and text that ends right at it, since a function needs an image file.
  if (Equals == std::string::npos || Equals + 1 >= Text.size()) {
    return false;
  }
  std::string Address = Trim(Text.substr(0, Equals));
  F.ImageFile = Trim(Text.substr(Equals + 1));
  unsigned Segment = 0, Bus = 0, Device = 0, Function = 0;
  char Tail = 0;
  // Tail detects trailing characters: a full match converts exactly 4 items, and anything left
  // over makes it 5. "0:1f.3" stops at the '.' where a second ':' is expected, so it falls through
  // to the shorter form.
  if (std::sscanf(Address.c_str(), "%x:%x:%x.%x%c", &Segment, &Bus, &Device, &Function, &Tail) != 4) {
    // The failed attempt has already stored the bus number in Segment, so it must be cleared
    // before the form without a segment is tried. For "2:1f.3" Segment holds 2 at this point, and
    // the second scan then sets Bus to 2, Device to 0x1F and Function to 3.
    Segment = 0;
    if (std::sscanf(Address.c_str(), "%x:%x.%x%c", &Bus, &Device, &Function, &Tail) != 3) {
      return false;
    }
  }
  // These are the PCI address limits: 8 bits of bus, 5 of device and 3 of function. The check
  // comes before the casts to uint8_t, which would drop the higher bits.
  if (Segment > 0xFFFF || Bus > 0xFF || Device > 0x1F || Function > 7) {
    return false;
  }
  F.Segment = Segment;
  F.Bus = static_cast<uint8_t>(Bus);
  F.Device = static_cast<uint8_t>(Device);
  F.Function = static_cast<uint8_t>(Function);
  return true;
}

// `pointer = X,Y`: the pointer's resolution of each axis (counts per millimetre, 0: no such axis);
// "no" removes it.
bool ParsePointer(const std::string &Value, MachineConfig &Config) {
  // Only the flag is cleared; the resolutions keep their values. A later "X,Y" switches the
  // pointer on again and sets both.
  if (Value == "no") {
    Config.Pointer = false;
    return true;
  }
  size_t Comma = Value.find(',');
  uint64_t X = 0, Y = 0;
  if (Comma == std::string::npos || !ParseNumber(Value.substr(0, Comma), X) || !ParseNumber(Value.substr(Comma + 1), Y)) {
    return false;
  }
  Config.Pointer = true;
  Config.PointerResolutionX = X;
  Config.PointerResolutionY = Y;
  return true;
}

// What one parse (a machine file and the command line after it) carries from setting to setting:
// the one setting kept outside MachineConfig (where the grid is dumped) and whether each image
// list was named yet (the first `driver` or `early` line replaces that default list).
struct ParseState {
  // Null when the caller has nowhere to keep this path; ApplySetting then treats "screen" as an
  // unknown setting.
  std::string *ScreenFile = nullptr;
  bool DriversGiven = false;
  bool EarlyGiven = false;
};

// `driver = NAME [ARGUMENTS]` and `early = NAME` add to their list; "none" empties it. A
// driver's arguments (Arguments given) are its load options after its name.
bool AddImageName(const std::string &Value, std::vector<std::string> &List, bool &Given,
                  std::vector<std::string> *Arguments = nullptr) {
  // Only the first use drops the defaults; later ones append. Starting from the default
  // {"knobvault"}, "driver = a" gives {"a"}, and then "driver = b -v" gives {"a", "b"} with
  // arguments {"", "-v"}.
  if (!Given) {
    List.clear();
    if (Arguments != nullptr) {
      Arguments->clear();
    }
    Given = true;
  }
  // "none" may come at any point and discards what was collected so far. Given stays true, so a
  // name after it starts from an empty list.
  if (Value == "none") {
    List.clear();
    if (Arguments != nullptr) {
      Arguments->clear();
    }
    return true;
  }
  // Only a list with arguments splits its value at the first blank. For the other the whole value
  // is the name, so the check below refuses any blank in it.
  size_t Space = Arguments != nullptr ? Value.find_first_of(" \t") : std::string::npos;
  std::string Name = Value.substr(0, Space);
  if (Name.empty() || Name.find_first_of(" \t/") != std::string::npos) {
    return false;
  }
  List.push_back(Name);
  if (Arguments != nullptr) {
    size_t First = Value.find_first_not_of(" \t", Space == std::string::npos ? Value.size() : Space);
    // Keeps Arguments parallel to List, so that the entry at an index belongs to the driver at the
    // same index. The resize pads or trims to the drivers before this one, and the push adds
    // exactly one entry, empty when nothing follows the name.
    Arguments->resize(List.size() - 1);
    Arguments->push_back(First == std::string::npos ? std::string() : Value.substr(First));
  }
  return true;
}

// One setting, from the file or the command line.
bool ApplySetting(const std::string &Key, const std::string &Value, MachineConfig &Config, ParseState &State,
                  std::string &Error) {
  std::string *ScreenFile = State.ScreenFile;
  bool Ok = true;
  uint64_t Number = 0;
  if (Key == "memory") {
    Ok = ParseSize(Value, Config.MemoryBytes);
  } else if (Key == "host-bridge") {
    Ok = ParseNumber(Value, Number) && (Number == 0x1237 || Number == 0x29C0);
    Config.HostBridgeDeviceId = static_cast<uint16_t>(Number);
  } else if (Key == "processors") {
    Ok = ParseNumber(Value, Number) && Number >= 1 && Number <= 288;
    Config.Processors = static_cast<uint32_t>(Number);
  } else if (Key == "s3") {
    Ok = ParseBool(Value, Config.S3);
  } else if (Key == "debug-log") {
    Config.DebugLogFile = Value;
  } else if (Key == "serial-log") {
    Config.SerialLogFile = Value;
  } else if (Key == "state") {
    Config.StateFile = Value;
  } else if (Key == "efivarfs") {
    Config.EfivarfsDirectory = Value;
  } else if (Key == "efivarfs-import") {
    Config.EfivarfsImportDirectory = Value;
  } else if (Key == "fs") {
    FileSystemConfig Fs;
    Ok = ParseFileSystem(Value, Fs);
    Config.FileSystems.push_back(Fs);
  } else if (Key == "disk") {
    DiskConfig Disk;
    Ok = ParseDisk(Value, Disk);
    Config.Disks.push_back(Disk);
  } else if (Key == "network-boot") {
    NetworkBootConfig Boot;
    Ok = ParseNetworkBoot(Value, Boot);
    Config.NetworkBoots.push_back(Boot);
  } else if (Key == "fw-cfg") {
    FwCfgItemConfig Item;
    Ok = ParseFwCfg(Value, Item);
    Config.FwCfgItems.push_back(Item);
  } else if (Key == "fw-cfg-signature") {
    // Only the length is checked; the four characters are stored as they are.
    Ok = Value.size() == 4;
    Config.FwCfgSignature = Value;
  } else if (Key == "memory-descriptor") {
    MemoryDescriptorConfig D;
    Ok = ParseMemoryDescriptor(Value, D);
    Config.MemoryDescriptors.push_back(D);
  } else if (Key == "configuration-table") {
    // A length check only; the text is stored without being parsed.
    Ok = Value.size() == 36;
    Config.ConfigurationTables.push_back(Value);
  } else if (Key == "root-bridge") {
    RootBridgeConfig Bridge;
    Ok = ParseRootBridge(Value, Bridge);
    Config.RootBridges.push_back(Bridge);
  } else if (Key == "pci-function") {
    PciFunctionConfig F;
    Ok = ParsePciFunction(Value, F);
    Config.PciFunctions.push_back(F);
  } else if (Key == "cpu-io") {
    Ok = ParseBool(Value, Config.CpuIo);
  } else if (Key == "smbios") {
    Config.SmbiosFiles.push_back(Value);
  } else if (Key == "graphics-modes") {
    // WIDTHxHEIGHT,... (each side 1 to 4096)
    Ok = ParseSizes(Value, 4096, Config.GraphicsModes);
  } else if (Key == "text-modes") {
    // COLUMNSxROWS,... (each side 1 to 1000)
    Ok = ParseSizes(Value, 1000, Config.TextModes);
  } else if (Key == "serial-ports") {
    // UID,... (each 0 to 3, once)
    Config.SerialPorts.clear();
    Ok = !Value.empty();
    // Walks the list like ParseSizes, so a trailing comma is an error here too. "0,2" gives two
    // ports, while "0,0" fails because the second 0 is already in the list. The range test comes
    // before the search, so the cast to 32 bits can't alter the number.
    for (size_t Start = 0; Ok && Start <= Value.size();) {
      size_t Comma = Value.find(',', Start);
      uint64_t Uid = 0;
      Ok = ParseNumber(Value.substr(Start, Comma == std::string::npos ? std::string::npos : Comma - Start), Uid) &&
           Uid <= 3 &&
           std::find(Config.SerialPorts.begin(), Config.SerialPorts.end(), uint32_t(Uid)) == Config.SerialPorts.end();
      if (Ok) {
        Config.SerialPorts.push_back(uint32_t(Uid));
      }
      if (Comma == std::string::npos) {
        break;
      }
      Start = Comma + 1;
    }
  } else if (Key == "display-outputs") {
    uint64_t Count = 0;
    Ok = ParseNumber(Value, Count) && (Count == 1 || Count == 2);
    Config.DisplayOutputs = uint32_t(Count);
  } else if (Key == "display-connect") {
    Ok = Value == "early" || Value == "late";
    Config.LateDisplay = Value == "late";
  } else if (Key == "serial-faults") {
    Ok = ParseBool(Value, Config.SerialFaults);
  } else if (Key == "keys") {
    Config.KeyScriptFile = Value;
  } else if (Key == "grid") {
    Ok = ParseGrid(Value, Config.GridColumns, Config.GridRows);
    // Naming a grid size also selects the grid console, so the order of "grid" and "console"
    // matters: "console = terminal" after it switches back. DisplayConsole is not touched here.
    Config.Console = ConsoleKind::Grid;
  } else if (Key == "pointer") {
    Ok = ParsePointer(Value, Config);
  } else if (Key == "console") {
    Ok = Value == "terminal" || Value == "grid" || Value == "display";
    // "display" is a grid console with DisplayConsole set as well, so both fields are written each
    // time and no earlier choice lingers.
    Config.Console = Value == "terminal" ? ConsoleKind::Terminal : ConsoleKind::Grid;
    Config.DisplayConsole = Value == "display";
  } else if (Key == "screen" && ScreenFile != nullptr) {
    *ScreenFile = Value;
  } else if (Key == "virtual-clock") {
    Ok = ParseBool(Value, Config.VirtualClock);
  } else if (Key == "driver-model") {
    Ok = ParseBool(Value, Config.DriverModel);
  } else if (Key == "reset-returns") {
    Ok = ParseBool(Value, Config.ResetReturns);
  } else if (Key == "stop-after-state-writes") {
    Ok = ParseNumber(Value, Config.StopAfterStateWrites);
  } else if (Key == "status-codes") {
    Ok = ParseBool(Value, Config.StatusCodeRecorder);
  } else if (Key == "acpi") {
    // One key drives two independent switches: "yes" turns on both, "no" neither, and "table" or
    // "sdt" just the one it names.
    Ok = Value == "yes" || Value == "no" || Value == "table" || Value == "sdt";
    Config.AcpiTableProtocol = Value == "yes" || Value == "table";
    Config.AcpiSdtProtocol = Value == "yes" || Value == "sdt";
  } else if (Key == "acpi-table") {
    Config.AcpiTableFiles.push_back(Value);
  } else if (Key == "acpi-dump") {
    Config.AcpiDumpDirectory = Value;
  } else if (Key == "boot-logo") {
    Ok = ParseBool(Value, Config.BootLogoRecorder);
  } else if (Key == "variable-lock") {
    Ok = ParseBool(Value, Config.VariableLock);
  } else if (Key == "images") {
    Config.ImageList = Value;
  } else if (Key == "driver") {
    // The argument list goes along for drivers only; early images are added without one, so they
    // can't take load options.
    Ok = AddImageName(Value, Config.DriverImages, State.DriversGiven, &Config.DriverArguments);
  } else if (Key == "early") {
    Ok = AddImageName(Value, Config.EarlyImages, State.EarlyGiven);
  } else {
    Error = "unknown setting '" + Key + "'";
    return false;
  }
  if (!Ok) {
    Error = "bad value '" + Value + "' for " + Key;
  }
  return Ok;
}

// Applies the text line by line on top of what Config already holds, and stops at the first error
// with the lines before it applied. State belongs to the caller, so several texts and the command
// line can continue the same image lists.
bool ParseMachineTextInto(const std::string &Text, MachineConfig &Config, ParseState &State, std::string &Error) {
  std::stringstream In(Text);
  std::string Line;
  // The counter advances in the loop header, so blank and comment lines are counted as well and
  // the number in a message matches the file.
  for (unsigned Number = 1; std::getline(In, Line); Number++) {
    // The cut is at the first '#' anywhere in the line, even inside a value, so a value containing
    // '#' can be given only on the command line.
    size_t Hash = Line.find('#');
    if (Hash != std::string::npos) {
      Line.resize(Hash);
    }
    Line = Trim(Line);
    if (Line.empty()) {
      continue;
    }
    // Splitting at the first '=' leaves later ones in the value, which settings such as "fw-cfg =
    // NAME=string:TEXT" depend on.
    size_t Equals = Line.find('=');
    if (Equals == std::string::npos) {
      Error = "line " + std::to_string(Number) + ": expected 'key = value'";
      return false;
    }
    std::string Message;
    if (!ApplySetting(Trim(Line.substr(0, Equals)), Trim(Line.substr(Equals + 1)), Config, State, Message)) {
      Error = "line " + std::to_string(Number) + ": " + Message;
      return false;
    }
  }
  return true;
}

bool ReadFile(const std::string &Path, std::string &Text) {
  std::ifstream In(Path);
  if (!In) {
    return false;
  }
  // An empty file is a success with empty text; only a file that can't be opened returns false.
  std::stringstream Buffer;
  Buffer << In.rdbuf();
  Text = Buffer.str();
  return true;
}

}  // namespace

MachineConfig ProgramDefaultMachine() {
  MachineConfig Config;
  Config.DriverModel = true;
  Config.VariableLock = true;
  // The configuration database's two services: knobseed in the early phase, knobvault first
  // among the drivers.
  Config.EarlyImages = {"knobseed"};
  Config.DriverImages = {"knobvault"};
  // One empty entry for the one default driver, because AddImageName keeps this list the same
  // length as DriverImages.
  Config.DriverArguments = {""};
  return Config;
}

// Starts with a fresh ParseState, so the first "driver" or "early" line replaces whatever list the
// caller's Config holds. ScreenFile stays null, so "screen" is refused here. Config is not reset,
// and settings the text doesn't name keep their values.
bool ParseMachineText(const std::string &Text, MachineConfig &Config, std::string &Error) {
  ParseState State;
  return ParseMachineTextInto(Text, Config, State, Error);
}

bool ParseMachineFile(const std::string &Path, MachineConfig &Config, std::string &Error) {
  std::string Text;
  if (!ReadFile(Path, Text)) {
    Error = "cannot read " + Path;
    return false;
  }
  if (!ParseMachineText(Text, Config, Error)) {
    Error = Path + ": " + Error;
    return false;
  }
  return true;
}

// Works in three steps: collect the options, apply the machine files and then the other options,
// and take what is left as the image and its arguments. For "--memory 1G app x" collection stops
// at "app", which becomes ImagePath, and "x" becomes its only argument.
bool ParseCommandLine(int Argc, char **Argv, CommandLine &Line, std::string &Error) {
  Line = CommandLine{};
  ParseState State;
  State.ScreenFile = &Line.ScreenFile;
  // Options in this list take no value on the command line. A new option without a value must be
  // added here, or the word after it would be swallowed as its value.
  static const char *const kFlags[] = {"virtual-clock", "reset-returns", "dxe-ipl-stand-in", "continue-after-assertions",
                                       "no-temporary-ram-support", "enter-dxe-core", "from-volume"};
  // Collect the options first: the machine file applies before them, whatever their order.
  std::vector<std::pair<std::string, std::string>> Options;
  int Index = 1;
  for (; Index < Argc; Index++) {
    std::string Option = Argv[Index];
    // Help returns at once, before any file is read or option checked. It is seen only where an
    // option is expected, so a "--help" after the image name goes to the image.
    if (Option == "--help" || Option == "-h") {
      Line.Help = true;
      return true;
    }
    if (Option == "--") {
      // Steps over the "--" itself, so the word after it is taken as the image even if it begins
      // with "--".
      Index++;
      break;
    }
    if (Option.rfind("--", 0) != 0) {
      break;
    }
    std::string Key = Option.substr(2);
    bool Flag = false;
    for (const char *Name : kFlags) {
      Flag = Flag || Key == Name;
    }
    if (Flag) {
      // "yes" is a spelling ParseBool accepts, so "virtual-clock" and "reset-returns" can pass
      // through ApplySetting like a line from a file. The other flags are recognised below by key
      // alone.
      Options.emplace_back(Key, "yes");
      continue;
    }
    if (Index + 1 >= Argc) {
      Error = "option " + Option + " needs a value";
      return false;
    }
    // The increment consumes the value, so the loop doesn't look at it as an option, even when it
    // starts with dashes.
    Options.emplace_back(Key, Argv[++Index]);
  }
  // Several machine files are applied in the order given, all with the same State. Once a file has
  // named a driver, a "--driver" option adds to that list instead of replacing it.
  for (const auto &[Key, Value] : Options) {
    if (Key != "machine") {
      continue;
    }
    std::string Text;
    if (!ReadFile(Value, Text)) {
      Error = "cannot read " + Value;
      return false;
    }
    if (!ParseMachineTextInto(Text, Line.Config, State, Error)) {
      Error = Value + ": " + Error;
      return false;
    }
  }
  for (const auto &[Key, Value] : Options) {
    if (Key == "early-volume") {
      Line.EarlyVolume = Value;
    } else if (Key == "dxe-volume") {
      Line.DxeVolume = Value;
    } else if (Key == "hob-list") {
      Line.HobList = Value;
    } else if (Key == "from-volume") {
      Line.FromVolume = true;
    } else if (Key == "second-volume") {
      // This option may be repeated and collects its values; for the other volume options the last
      // value wins.
      Line.SecondVolume.push_back(Value);
    } else if (Key == "dxe-ipl-stand-in") {
      Line.DxeIplStandIn = true;
    } else if (Key == "continue-after-assertions") {
      Line.ContinueAfterAssertions = true;
    } else if (Key == "no-temporary-ram-support") {
      Line.TemporaryRamSupport = false;
    } else if (Key == "enter-dxe-core") {
      Line.EnterDxeCore = true;
    } else if (Key == "early-release") {
      if (Value != "current" && Value != "older") {
        Error = "--early-release takes current or older";
        return false;
      }
      Line.EarlyReleaseOlder = Value == "older";
    } else if (Key != "machine" && !ApplySetting(Key, Value, Line.Config, State, Error)) {
      return false;
    }
  }
  // These are also true when the images were named in a machine file, or when "none" emptied the
  // list, so they tell a chosen list from the default one.
  Line.EarlyImagesGiven = State.EarlyGiven;
  Line.DriverImagesGiven = State.DriversGiven;
  if (!Line.EarlyVolume.empty()) {
    // Index still points at the first word that was not an option, so any word left over here
    // would be an image.
    if (Index < Argc) {
      Error = "--early-volume takes no image: the foundation comes from the volume";
      return false;
    }
    return true;
  }
  if (Index >= Argc) {
    Error = "no image given";
    return false;
  }
  Line.ImagePath = Argv[Index++];
  // Everything after the image is passed on unread, including words that look like options of the
  // testbed.
  for (; Index < Argc; Index++) {
    Line.Arguments.push_back(Argv[Index]);
  }
  return true;
}

}  // namespace testbed
