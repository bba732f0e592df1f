// Status-code data records as the debug library and the reporting modules lay them out: the
// 20-byte data header, then an assertion (line at 40, file name and description from 60), a
// debug message (error level at 20, twelve argument slots from 24, the format from 120) or a
// string (type at 20, pointer at 24). Host test code.
#pragma once

#include <PiPei.h>

#include <cstring>
#include <string>
#include <vector>

namespace records {

struct Record {
  std::vector<uint64_t> Storage;
  const EFI_STATUS_CODE_DATA *Data() const { return reinterpret_cast<const EFI_STATUS_CODE_DATA *>(Storage.data()); }
  uint8_t *Bytes() { return reinterpret_cast<uint8_t *>(Storage.data()); }
};

inline Record Make(const EFI_GUID &Type, size_t Bytes) {
  Record R;
  R.Storage.assign(Bytes / 8 + 1, 0);
  EFI_STATUS_CODE_DATA Header = {sizeof(EFI_STATUS_CODE_DATA), uint16_t(Bytes - sizeof(EFI_STATUS_CODE_DATA)), Type};
  std::memcpy(R.Bytes(), &Header, sizeof(Header));
  return R;
}

inline Record Assertion(const std::string &File, uint32_t Line, const std::string &Description) {
  Record R = Make(gEfiStatusCodeSpecificDataGuid, 60 + File.size() + 1 + Description.size() + 1);
  std::memcpy(R.Bytes() + 40, &Line, 4);
  std::memcpy(R.Bytes() + 60, File.c_str(), File.size() + 1);
  std::memcpy(R.Bytes() + 60 + File.size() + 1, Description.c_str(), Description.size() + 1);
  return R;
}

inline Record Debug(uint32_t ErrorLevel, const std::vector<uint64_t> &Arguments, const std::string &Format) {
  Record R = Make(gEfiStatusCodeDataTypeDebugGuid, 120 + Format.size() + 1);
  std::memcpy(R.Bytes() + 20, &ErrorLevel, 4);
  std::memcpy(R.Bytes() + 24, Arguments.data(), 8 * std::min<size_t>(Arguments.size(), 12));
  std::memcpy(R.Bytes() + 120, Format.c_str(), Format.size() + 1);
  return R;
}

inline Record AsciiString(const char *Text) {
  Record R = Make(gEfiStatusCodeDataTypeStringGuid, sizeof(EFI_STATUS_CODE_STRING_DATA));
  auto *S = reinterpret_cast<EFI_STATUS_CODE_STRING_DATA *>(R.Bytes());
  S->StringType = EfiStringAscii;
  S->String.Ascii = const_cast<CHAR8 *>(Text);
  return R;
}

}  // namespace records
