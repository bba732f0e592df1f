// Fuzz target: package lists come from images (their resources and their own buffers). An input
// starting with "MZ" is an image whose resource directory is searched for the HII package list;
// any other is a package list, which once parsed must export to bytes that parse to the same
// export.
#include <Testbed/Hii.h>

#include <cstdlib>
#include <cstring>

#include "HiiPackageList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace testbed::hii;
  if (size >= 2 && data[0] == 'M' && data[1] == 'Z') {
    const void *found;
    size_t foundSize;
    if (testbed::FindHiiResource(data, size, &found, &foundSize) == EFI_SUCCESS) {
      const UINT8 *p = static_cast<const UINT8 *>(found);
      if (p < data || foundSize > size || p + foundSize > data + size) abort();
    }
    return 0;
  }
  if (size < kPackageListHeader) return 0;
  UINT32 length;
  std::memcpy(&length, data + 16, 4);
  if (length < kPackageListHeader || length > size) return 0;
  PackageList list;
  if (ParsePackages(data + kPackageListHeader, length - kPackageListHeader, list.Packages) != EFI_SUCCESS) return 0;
  std::memcpy(&list.Guid, data, sizeof list.Guid);
  for (const Package &p : list.Packages) {
    // The size check at every change computes the length the bytes would have.
    if (p.Strings && SerializedStringPackageLength(*p.Strings) != SerializeStringPackage(*p.Strings).size()) abort();
  }
  std::vector<UINT8> exported = list.Export();
  PackageList again;
  if (ParsePackages(exported.data() + kPackageListHeader, exported.size() - kPackageListHeader,
                    again.Packages) != EFI_SUCCESS) {
    abort();
  }
  again.Guid = list.Guid;
  if (again.Export() != exported) abort();
  return 0;
}
