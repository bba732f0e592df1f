// Text to device path (UEFI specification, "Device Path from Text Protocol"): nodes are split at
// '/' and instances at ',' outside parentheses; "Name(parameters)" of a known kind gives that
// node, any other text a file-path node. Malformed parameters give no path at all.
#include "DevicePathTextInternal.h"
#include "TestbedDevicePathText.h"

namespace testbed {

namespace dptext {

namespace {

// Parameters split at commas outside parentheses and quotes; "()" has none.
std::vector<std::u16string> SplitParams(const std::u16string &Text) {
  std::vector<std::u16string> Params;
  // Without this the final push would turn "()" into one empty parameter.
  if (Text.empty()) {
    return Params;
  }
  std::u16string Current;
  int Depth = 0;
  // Quotes and inner parentheses stay in the parameter text; they only stop a comma from
  // splitting, so a,(b,c) gives two parameters.
  bool Quoted = false;
  for (CHAR16 Char : Text) {
    if (Char == u'"') {
      Quoted = !Quoted;
    } else if (!Quoted && Char == u'(') {
      Depth++;
    } else if (!Quoted && Char == u')') {
      Depth--;
    } else if (!Quoted && Depth == 0 && Char == u',') {
      Params.push_back(Current);
      Current.clear();
      continue;
    }
    Current.push_back(Char);
  }
  // The text after the last comma always counts, so "1," gives "1" and an empty parameter.
  Params.push_back(Current);
  return Params;
}

// Fills in the header's length once the node has its final size, low byte first: 300 bytes give 2C
// 01. A size that does not fit the 16-bit field is refused.
bool FinishNode(std::vector<UINT8> &Node) {
  if (Node.size() < 4 || Node.size() > 0xFFFF) {
    return false;
  }
  Node[2] = static_cast<UINT8>(Node.size());
  Node[3] = static_cast<UINT8>(Node.size() >> 8);
  return true;
}

// Stores each character low byte first and adds a NUL, so "a" becomes the 8 bytes 04 04 08 00 61
// 00 00 00.
bool FilePathNode(const std::u16string &Text, std::vector<UINT8> &Node) {
  Node.assign(4, 0);
  Node[0] = MEDIA_DEVICE_PATH;
  Node[1] = 4;
  for (CHAR16 Char : Text) {
    Node.push_back(static_cast<UINT8>(Char));
    Node.push_back(static_cast<UINT8>(Char >> 8));
  }
  Node.push_back(0);
  Node.push_back(0);
  return FinishNode(Node);
}

}  // namespace

bool TextToNode(const std::u16string &Text, std::vector<UINT8> &Node) {
  UINTN Open = Text.find(u'(');
  if (Open != std::u16string::npos && Open != 0 && Text.back() == u')') {
    if (const NodeKind *Kind = FindKindByName(ToAscii(Text.substr(0, Open)))) {
      // Drops the name and both outer parentheses: for Pci(1,0), of size 8 with Open at 3, the
      // three characters "1,0" remain.
      std::vector<std::u16string> Params = SplitParams(Text.substr(Open + 1, Text.size() - Open - 2));
      // Starting from zeros means that a field the parser does not write reads as 0.
      Node.assign(Kind->Length, 0);
      Node[0] = Kind->Type;
      Node[1] = Kind->SubType;
      bool Parsed = Kind->FromText != nullptr ? Kind->FromText(Node, *Kind, Params) : ParseFields(Node, *Kind, Params);
      // Once the name is known, bad parameters fail the whole conversion; there is no fallback to
      // a file path.
      return Parsed && FinishNode(Node);
    }
  }
  return FilePathNode(Text, Node);
}

bool TextToPath(const std::u16string &Text, std::vector<UINT8> &Path) {
  Path.clear();
  std::u16string Current;
  int Depth = 0;
  // Turns the text collected so far into a node at each separator and once more at the end. Empty
  // text adds nothing, so /A//B gives the same nodes as A/B.
  auto Flush = [&]() {
    if (Current.empty()) {
      return true;
    }
    std::vector<UINT8> Node;
    if (!TextToNode(Current, Node)) {
      return false;
    }
    Path.insert(Path.end(), Node.begin(), Node.end());
    Current.clear();
    return true;
  };
  for (CHAR16 Char : Text) {
    if (Char == u'(') {
      Depth++;
    } else if (Char == u')') {
      // Separators count only at depth 0, which keeps the commas inside Pci(1,0) from ending an
      // instance.
      Depth--;
    } else if (Depth == 0 && (Char == u'/' || Char == u',')) {
      if (!Flush()) {
        return false;
      }
      if (Char == u',') {
        // A comma closes the instance with its own end node, even when no node came before it.
        Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, 4, 0});
      }
      continue;
    }
    Current.push_back(Char);
  }
  if (!Flush()) {
    return false;
  }
  // The closing end node is added for empty text too, which gives a path of just these four bytes.
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return true;
}

}  // namespace dptext

namespace {

// The vector goes away when the conversion returns, so the result needs its own pool memory. Null
// means the allocation failed.
EFI_DEVICE_PATH_PROTOCOL *PoolCopy(const std::vector<UINT8> &Bytes) {
  auto *Copy = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(dptext::PoolAllocate(Bytes.size()));
  if (Copy != nullptr) {
    std::memcpy(Copy, Bytes.data(), Bytes.size());
  }
  return Copy;
}

// Returns a single node with no end node after it. Null stands for missing text, malformed
// parameters and a failed allocation alike.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI ConvertTextToDeviceNode(CONST CHAR16 *TextDeviceNode) {
  std::vector<UINT8> Node;
  if (TextDeviceNode == nullptr || !dptext::TextToNode(TextDeviceNode, Node)) {
    return nullptr;
  }
  return PoolCopy(Node);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI ConvertTextToDevicePath(CONST CHAR16 *TextDevicePath) {
  std::vector<UINT8> Path;
  if (TextDevicePath == nullptr || !dptext::TextToPath(TextDevicePath, Path)) {
    return nullptr;
  }
  return PoolCopy(Path);
}

}  // namespace

EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL gDevicePathFromText = {
    .ConvertTextToDeviceNode = ConvertTextToDeviceNode,
    .ConvertTextToDevicePath = ConvertTextToDevicePath,
};

}  // namespace testbed
