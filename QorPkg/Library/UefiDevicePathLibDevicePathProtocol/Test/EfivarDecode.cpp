// The peer's decoder, libefivar's efidp_format_device_path, in a file of its own so that its
// headers never meet the firmware's.
#include <string>
#include <vector>

extern "C" {
#include <efivar/efivar.h>
#include <efivar/efivar-dp.h>
}

std::string EfivarDecode(const std::vector<unsigned char> &Path) {
  char Text[4096];
  ssize_t Length = efidp_format_device_path(Text, sizeof(Text), reinterpret_cast<const_efidp>(Path.data()),
                                            static_cast<ssize_t>(Path.size()));
  return Length >= 0 ? std::string(Text) : std::string("<efivar refused the path>");
}
