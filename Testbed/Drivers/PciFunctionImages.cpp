// The machine's pci-function settings: configuration space from a text dump in the form that
// `lspci -x` (-xxx, -xxxx) writes and `lspci -F` reads: lines "OFFSET: b0 b1 ... b15", the offset
// in hexadecimal; every other line (the device's title) is ignored.
#include <fstream>
#include <sstream>

#include <Testbed/PciHostBridge.h>

#include "DriversInternal.h"

namespace testbed::drivers {

bool ParseLspciDump(const std::string &Text, std::vector<uint8_t> &Bytes) {
  Bytes.assign(256, 0);
  std::istringstream In(Text);
  std::string Line;
  bool Any = false;
  while (std::getline(In, Line)) {
    size_t Colon = Line.find(": ");
    if (Colon == std::string::npos || Colon == 0 || Colon > 3 ||
        Line.find_first_not_of("0123456789abcdefABCDEF") != Colon) {
      continue;
    }
    unsigned long Offset = std::stoul(Line.substr(0, Colon), nullptr, 16);
    std::istringstream Words(Line.substr(Colon + 2));
    std::string Word;
    for (unsigned long At = Offset; Words >> Word; At++) {
      if (Word.size() != 2 || Word.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos ||
          At >= 4096) {
        return false;
      }
      if (At >= Bytes.size()) {
        Bytes.resize(4096, 0);
      }
      Bytes[At] = static_cast<uint8_t>(std::stoul(Word, nullptr, 16));
      Any = true;
    }
  }
  return Any;
}

EFI_STATUS AddConfiguredPciFunctions(const MachineConfig &Config) {
  for (const PciFunctionConfig &F : Config.PciFunctions) {
    std::ifstream In(F.ImageFile, std::ios::binary);
    std::stringstream Text;
    Text << In.rdbuf();
    std::vector<uint8_t> Bytes;
    if (!In || !ParseLspciDump(Text.str(), Bytes)) {
      return EFI_LOAD_ERROR;
    }
    devices::AddPciFunctionImage(F.Segment, F.Bus, F.Device, F.Function, Bytes);
  }
  return EFI_SUCCESS;
}

}  // namespace testbed::drivers
