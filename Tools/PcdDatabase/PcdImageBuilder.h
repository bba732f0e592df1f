// The generator's layout of the two database images of one release, and the token-number header
// clients include. Host code.
#pragma once

#include <string>
#include <vector>

#include "PcdDeclarations.h"

namespace qor::pcddb {

struct BuildOptions {
  unsigned Release = kReleaseCurrent;  // kReleaseCurrent or kReleaseOlder
  uint64_t SystemSkuId = 0;            // the SKU in force written into both headers
  uint64_t VpdBase = 0;                // VPD tokens are refused while it is 0
  uint32_t CallbacksPerToken = 8;      // the early service keeps P x this many 8-byte slots
  bool Names = true;                   // the full database: a name table
};

struct DatabaseImage {
  std::vector<uint8_t> Bytes;          // the initialised image (Length bytes)
  uint32_t UninitSize = 0;             // zero bytes that follow it in memory
  std::vector<std::string> Tokens;     // names in local-token order
};

struct Databases {
  DatabaseImage Early, Dxe;
};

// Lays out both images. False (with Error naming the token) on a refusal: an early image (with
// its zero-initialised part) or early callback table above 0xFFE0 bytes, a storage offset of
// 0x100000 or more, a count above 0xFFFF, an older-release SKU id above 255, a VPD token while
// the VPD base is 0, a duplicate (token space, external number).
bool BuildDatabases(const Declarations &declarations, const BuildOptions &options, Databases &out, std::string &error);

// `#define PcdToken(Name) _PCD_TOKEN_##Name` and one `_PCD_TOKEN_<Name>` per token: the
// system-wide token numbers (early tokens 1..P, DXE tokens P+1..P+D).
std::string TokenHeader(const Databases &databases);

}  // namespace qor::pcddb
