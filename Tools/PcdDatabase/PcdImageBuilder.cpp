// Image layout: header, local token numbers, ExMap, GUIDs, strings, sizes, the image's SKU list
// and the names, each 8-aligned, then the tokens' storage; tokens of plain data whose default is
// zero have their storage in the zero-initialised area after the image.
#include "PcdImageBuilder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include <Guid/PcdDataBaseSignatureGuid.h>

namespace qor::pcddb {
namespace {

constexpr uint32_t kEarlyImageLimit = 0xFFE0;
// Bytes per callback slot, used to check the size of the early callback table.
constexpr uint32_t kCallbackSlotSize = 8;
// Finish ORs the offset into the same 32 bits as the datum and kind flags, so the highest usable
// offset is 0xFFFFF.
constexpr uint32_t kOffsetLimit = 0x100000;  // bit 20 is the boolean flag

using Bytes = std::vector<uint8_t>;

// Writes little-endian whatever the host's byte order. The buffer must already reach at + width.
void Put(Bytes &b, size_t at, uint64_t v, size_t width) {
  for (size_t i = 0; i < width; i++) b[at + i] = uint8_t(v >> (8 * i));
}
// Pads with zeros to the alignment, adds size zero bytes and returns where they start. With 5
// bytes present, alignment 4 and size 4, it returns 8 and leaves 12 bytes. The buffer may move, so
// callers keep offsets and not pointers.
size_t Append(Bytes &b, size_t alignment, size_t size) {
  b.resize((b.size() + alignment - 1) / alignment * alignment);
  size_t at = b.size();
  b.resize(at + size, 0);
  return at;
}

uint32_t DatumBits(const Token &t) {
  switch (t.Type) {
    case DatumType::Uint8: return PCD_DATUM_TYPE_UINT8;
    case DatumType::Boolean: return PCD_DATUM_TYPE_UINT8 | PCD_DATUM_TYPE_BOOL_FLAG;
    case DatumType::Uint16: return PCD_DATUM_TYPE_UINT16;
    case DatumType::Uint32: return PCD_DATUM_TYPE_UINT32;
    case DatumType::Uint64: return PCD_DATUM_TYPE_UINT64;
    case DatumType::Pointer: return PCD_DATUM_TYPE_POINTER;
  }
  return 0;
}

// A pointer token reserves its maximum size, not the length of its present value.
uint32_t StorageSize(const Token &t) { return t.Type == DatumType::Pointer ? t.MaxSize : DatumSize(t.Type); }

// One image under construction. Offsets into Data are relative until Finish places the data area;
// DataFixups lists the u32 fields of Data that hold such relative offsets.
struct ImageWriter {
  // The first four members are set by position in BuildDatabases, so their order matters.
  const Declarations &Decl;
  const BuildOptions &Options;
  bool Older;
  std::string &Error;
  Bytes Strings, Data;
  std::vector<EFI_GUID> Guids;
  std::vector<uint16_t> Sizes;
  // LocalFlags, LocalOffsets and InUninit run in parallel, one entry per token in the order of the
  // AddToken calls. Finish combines them into the local token numbers.
  std::vector<uint32_t> LocalFlags;      // kind and datum bits of each token
  std::vector<uint64_t> LocalOffsets;    // relative storage offsets (data or uninit)
  std::vector<bool> InUninit;
  std::vector<size_t> DataFixups;
  // Bytes used so far in the zero-initialised area. They are counted only and never written to the
  // image.
  uint32_t Uninit = 0;
  std::vector<PCD_EX_MAP_ENTRY> ExMap;
  std::vector<PCD_NAME_INDEX> Names;
  std::map<std::string, uint32_t> AsciiStrings;

  bool Fail(const Token &t, const std::string &what) {
    Error = t.Name + ": " + what;
    return false;
  }

  // Returns an offset from the start of the string table. That offset does not depend on where the
  // table is placed, so it is not listed in DataFixups.
  uint32_t AddString(const Bytes &bytes, size_t alignment) {
    size_t at = Append(Strings, alignment, bytes.size());
    if (!bytes.empty()) memcpy(&Strings[at], bytes.data(), bytes.size());
    return uint32_t(at);
  }
  uint32_t AddAscii(const std::string &s) {
    // Equal names share one entry, so a token space's name is stored once however many tokens it
    // has.
    auto found = AsciiStrings.find(s);
    if (found != AsciiStrings.end()) return found->second;
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    uint32_t at = AddString(b, 1);
    AsciiStrings[s] = at;
    return at;
  }
  // Returns the index of an equal GUID or adds a new one. The index is cut to 16 bits, and Finish
  // refuses an image with more than 0xFFFF GUIDs.
  uint16_t GuidIndex(const EFI_GUID &g) {
    for (size_t i = 0; i < Guids.size(); i++) {
      if (memcmp(&Guids[i], &g, sizeof g) == 0) return uint16_t(i);
    }
    Guids.push_back(g);
    return uint16_t(Guids.size() - 1);
  }
  // A u32 in Data that holds a data-relative offset (fixed up once the data area is placed).
  void PutDataOffset(size_t at, uint32_t relative) {
    Put(Data, at, relative, 4);
    DataFixups.push_back(at);
  }

  // The value of one SKU (or the only one) in a token's own storage kind; returns the relative
  // offset of what the local token number (or the SKU copy) points at.
  void WriteValueCopy(const Token &t, const Bytes &value, size_t at) {
    // A string's buffer takes the full MaxSize in the string table, padded with zeros, and the
    // data area holds only its 4-byte offset there. The caller must have reserved the room at this
    // position.
    if (t.String) {
      Bytes buffer(t.MaxSize, 0);
      memcpy(buffer.data(), value.data(), value.size());
      Put(Data, at, AddString(buffer, 2), 4);
    } else {
      // A pointer value shorter than its storage is followed by zeros, because Append cleared the
      // whole space.
      memcpy(&Data[at], value.data(), value.size());
    }
  }

  // Fills a variable head that the caller has already reserved. The default value is appended
  // behind it, which may move Data, so the head is addressed by offset throughout. The fields are
  // written at fixed positions and must agree with PCD_HII_VARIABLE_HEAD.
  void WriteVariableHead(const Token &t, const Bytes &value, size_t at) {
    const VariableBacking &v = *t.Variable;
    Bytes name;
    for (char16_t c : v.Name) {
      name.push_back(uint8_t(c));
      name.push_back(uint8_t(c >> 8));
    }
    name.push_back(0);
    name.push_back(0);
    Put(Data, at, AddString(name, 2), 4);
    size_t size = t.String ? 4 : StorageSize(t);
    // The alignment is the size held between 1 and 8: a UINT16 is aligned to 2 and a 20-byte
    // buffer to 8.
    size_t def = Append(Data, std::min<size_t>(8, std::max<size_t>(1, size)), size);
    WriteValueCopy(t, value, def);
    // The name's offset counts from the string table and stays as written, while this one counts
    // from the data area and needs the fixup.
    PutDataOffset(at + 4, uint32_t(def));
    Put(Data, at + 8, GuidIndex(v.Guid), 2);
    Put(Data, at + 10, v.Offset, 2);
    Put(Data, at + 12, v.Attributes, 4);
    Put(Data, at + 16, v.Lock ? PCD_HII_VARIABLE_LOCKED : 0, 2);
  }

  uint32_t KindBits(const Token &t) const {
    uint32_t bits = 0;
    if (t.Variable) bits |= PCD_TYPE_HII;
    if (t.String) bits |= PCD_TYPE_STRING;
    return bits;
  }

  // Reserves a token's storage and records its flags, sizes, names and external mapping. Must be
  // called in the order of the list later given to Finish, which matches entries by index.
  // systemNumber counts across both phases and goes only into the external map.
  bool AddToken(const Token &t, uint16_t systemNumber) {
    if (t.Vpd && Options.VpdBase == 0) return Fail(t, "VPD tokens need a VPD base, and it is 0");
    // The default comes first as SKU 0, so skuIds[i] and values[i] belong together.
    std::vector<uint64_t> skuIds{0};
    std::vector<const Bytes *> values{&t.Default};
    for (const SkuValue &s : t.Skus) {
      // The older release's lists hold each id in a single byte.
      if (Older && s.SkuId > 0xFF) return Fail(t, "SKU id " + std::to_string(s.SkuId) + " is above 255 (older release)");
      skuIds.push_back(s.SkuId);
      values.push_back(&s.Value);
    }
    uint32_t flags = DatumBits(t) | KindBits(t);
    uint32_t offset = 0;
    bool uninit = false;
    bool zero = true;
    for (uint8_t b : t.Default) zero = zero && b == 0;
    // SKUs are tested first because such a token may also be a variable or a string. Its copies
    // then hold variable heads or string offsets in place of plain values.
    if (!t.Skus.empty()) {
      flags |= PCD_TYPE_SKU_ENABLED;
      uint32_t stride = t.Variable ? PCD_SKU_STRIDE_HII : t.String ? PCD_SKU_STRIDE_STRING : StorageSize(t);
      size_t head = Append(Data, 8, sizeof(PCD_SKU_HEAD));
      // For SKUs 0 and 5 the older list is the three bytes 02 00 05. The current one is three
      // 64-bit numbers, 2, 0 and 5, in 24 bytes.
      size_t list = Older ? Append(Data, 1, 1 + skuIds.size()) : Append(Data, 8, 8 * (1 + skuIds.size()));
      if (Older) {
        Data[list] = uint8_t(skuIds.size());
        for (size_t i = 0; i < skuIds.size(); i++) Data[list + 1 + i] = uint8_t(skuIds[i]);
      } else {
        Put(Data, list, skuIds.size(), 8);
        for (size_t i = 0; i < skuIds.size(); i++) Put(Data, list + 8 + 8 * i, skuIds[i], 8);
      }
      // All copies are reserved in one piece before the first is written. WriteVariableHead
      // appends to Data as well, and its values would otherwise land between copies that must lie
      // stride bytes apart.
      size_t copies = Append(Data, 8, size_t(stride) * skuIds.size());
      PutDataOffset(head, uint32_t(copies));
      PutDataOffset(head + 4, uint32_t(list));
      for (size_t i = 0; i < skuIds.size(); i++) {
        size_t at = copies + i * stride;
        if (t.Variable) {
          WriteVariableHead(t, *values[i], at);
        } else {
          WriteValueCopy(t, *values[i], at);
        }
      }
      offset = uint32_t(head);
    } else if (t.Variable) {
      offset = uint32_t(Append(Data, 4, sizeof(PCD_HII_VARIABLE_HEAD)));
      WriteVariableHead(t, t.Default, offset);
    } else if (t.String) {
      offset = uint32_t(Append(Data, 4, 4));
      WriteValueCopy(t, t.Default, offset);
    } else if (zero) {
      // A pointer with an empty default also comes here and still gets its full maximum size.
      uint32_t size = StorageSize(t);
      uint32_t alignment = std::min<uint32_t>(8, std::max<uint32_t>(1, size));
      // With 5 bytes used, a UINT32 goes to offset 8 and the area grows to 12.
      Uninit = (Uninit + alignment - 1) / alignment * alignment;
      offset = Uninit;
      Uninit += size;
      uninit = true;
    } else {
      uint32_t size = StorageSize(t);
      offset = uint32_t(Append(Data, std::min<uint32_t>(8, std::max<uint32_t>(1, size)), size));
      WriteValueCopy(t, t.Default, offset);
    }
    LocalFlags.push_back(flags);
    LocalOffsets.push_back(offset);
    InUninit.push_back(uninit);
    // Each pointer token adds its maximum size, then the present size for each SKU. A 16-byte
    // maximum with a 4-byte default and no further SKUs gives 16, 4.
    if (t.Type == DatumType::Pointer) {
      Sizes.push_back(uint16_t(t.MaxSize));
      for (const Bytes *v : values) Sizes.push_back(uint16_t(v->size()));
    }
    if (t.ExNumber) ExMap.push_back({*t.ExNumber, systemNumber, GuidIndex(Decl.Spaces[t.Space].Guid)});
    // The names enter the string table even when Options.Names is off; that option only leaves out
    // the index table.
    Names.push_back({AddAscii(Decl.Spaces[t.Space].Name), AddAscii(t.Name)});
    return true;
  }

  bool Finish(const std::vector<const Token *> &tokens, DatabaseImage &out) {
    // The header's place is reserved as zeros and filled last, when the length and all table
    // offsets are known.
    Bytes image(Older ? sizeof(PCD_DATABASE_INIT_OLDER) : sizeof(PCD_DATABASE_INIT), 0);
    // An empty table still gets an aligned offset, which is then also where the next table starts.
    auto table = [&](const void *data, size_t size) {
      size_t at = Append(image, 8, size);
      if (size) memcpy(&image[at], data, size);
      return uint32_t(at);
    };
    // Only reserved here: the entries need the position of the data area and the final image
    // length.
    size_t tokenTable = Append(image, 8, 4 * LocalFlags.size());
    uint32_t exMap = table(ExMap.data(), ExMap.size() * sizeof(PCD_EX_MAP_ENTRY));
    uint32_t guids = table(Guids.data(), Guids.size() * sizeof(EFI_GUID));
    uint32_t strings = table(Strings.data(), Strings.size());
    uint32_t sizes = table(Sizes.data(), Sizes.size() * 2);
    // The image's own SKU list: 0 and every id a token names, in first appearance.
    std::vector<uint64_t> skus{0};
    for (const Token *t : tokens) {
      for (const SkuValue &s : t->Skus) {
        if (std::find(skus.begin(), skus.end(), s.SkuId) == skus.end()) skus.push_back(s.SkuId);
      }
    }
    Bytes list;
    if (Older) {
      list.push_back(uint8_t(skus.size()));
      for (uint64_t id : skus) list.push_back(uint8_t(id));
    } else {
      list.resize(8 * (1 + skus.size()));
      Put(list, 0, skus.size(), 8);
      for (size_t i = 0; i < skus.size(); i++) Put(list, 8 + 8 * i, skus[i], 8);
    }
    uint32_t skuTable = table(list.data(), list.size());
    uint32_t names = Options.Names ? table(Names.data(), Names.size() * sizeof(PCD_NAME_INDEX)) : 0;
    // Offsets inside Data were aligned relative to its start, so they stay aligned in the image
    // only if that start is a multiple of 8.
    size_t data = Append(image, 8, 0);
    // Turns data-relative offsets into image offsets before Data is copied: with the data area at
    // 0x200, a stored 0x18 becomes 0x218.
    for (size_t at : DataFixups) {
      uint32_t relative = Data[at] | Data[at + 1] << 8 | Data[at + 2] << 16 | uint32_t(Data[at + 3]) << 24;
      Put(Data, at, data + relative, 4);
    }
    image.insert(image.end(), Data.begin(), Data.end());
    // The zero-initialised area begins where the image ends, so this padding keeps its alignments
    // valid too.
    image.resize((image.size() + 7) / 8 * 8);
    for (size_t i = 0; i < LocalFlags.size(); i++) {
      // With an image of 0x400 bytes, a zero-initialised token at relative offset 8 gets 0x408,
      // just past the bytes of the image.
      uint64_t absolute = LocalOffsets[i] + (InUninit[i] ? image.size() : data);
      if (absolute >= kOffsetLimit) {
        char text[32];
        snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(absolute));
        Error = tokens[i]->Name + ": its storage offset " + text + " is 0x100000 or more";
        return false;
      }
      Put(image, tokenTable + 4 * i, LocalFlags[i] | uint32_t(absolute), 4);
    }
    // The counts are stored in 16-bit header fields, so larger ones must be refused before the
    // casts below.
    if (LocalFlags.size() > 0xFFFF || ExMap.size() > 0xFFFF || Guids.size() > 0xFFFF || Sizes.size() > 0xFFFF) {
      Error = "more than 0xFFFF tokens, external tokens, GUIDs or size entries in one image";
      return false;
    }
    if (Older) {
      PCD_DATABASE_INIT_OLDER h{};
      h.Signature = gPcdDataBaseSignatureGuid;
      h.Length = uint32_t(image.size());
      h.UninitDataBaseSize = Uninit;
      h.LocalTokenNumberTableOffset = uint32_t(tokenTable);
      h.ExMapTableOffset = exMap;
      h.GuidTableOffset = guids;
      h.StringTableOffset = strings;
      h.SizeTableOffset = sizes;
      h.SkuIdTableOffset = skuTable;
      h.PcdNameTableOffset = names;
      h.LocalTokenCount = uint16_t(LocalFlags.size());
      h.ExTokenCount = uint16_t(ExMap.size());
      h.GuidTableCount = uint16_t(Guids.size());
      // Fits in one byte because BuildDatabases has refused larger ids for this release.
      h.SystemSkuId = uint8_t(Options.SystemSkuId);
      memcpy(image.data(), &h, sizeof h);
    } else {
      PCD_DATABASE_INIT h{};
      h.Signature = gPcdDataBaseSignatureGuid;
      h.BuildVersion = PCD_DATABASE_BUILD_VERSION;
      h.Length = uint32_t(image.size());
      h.SystemSkuId = Options.SystemSkuId;
      h.UninitDataBaseSize = Uninit;
      h.LocalTokenNumberTableOffset = uint32_t(tokenTable);
      h.ExMapTableOffset = exMap;
      h.GuidTableOffset = guids;
      h.StringTableOffset = strings;
      h.SizeTableOffset = sizes;
      h.SkuIdTableOffset = skuTable;
      h.PcdNameTableOffset = names;
      h.LocalTokenCount = uint16_t(LocalFlags.size());
      h.ExTokenCount = uint16_t(ExMap.size());
      h.GuidTableCount = uint16_t(Guids.size());
      memcpy(image.data(), &h, sizeof h);
    }
    out.Bytes = std::move(image);
    out.UninitSize = Uninit;
    for (const Token *t : tokens) out.Tokens.push_back(t->Name);
    return true;
  }
};

// The tokens of one phase in this release, in token order: plain ones, then external ones.
std::vector<const Token *> PhaseTokens(const Declarations &d, PcdPhase phase, unsigned release) {
  // The pointers refer into d.Tokens, so the declarations must outlive the result and stay
  // unchanged.
  std::vector<const Token *> plain, ex;
  for (const Token &t : d.Tokens) {
    if (t.Phase != phase || !(t.Releases & release)) continue;
    (t.ExNumber ? ex : plain).push_back(&t);
  }
  plain.insert(plain.end(), ex.begin(), ex.end());
  return plain;
}

}  // namespace

// Token numbers start at 1 and run through the early tokens, then the DXE tokens. With three early
// tokens the first DXE token is number 4. On failure, out may hold a partial result.
bool BuildDatabases(const Declarations &declarations, const BuildOptions &options, Databases &out, std::string &error) {
  out = {};
  bool older = options.Release == kReleaseOlder;
  if (older && options.SystemSkuId > 0xFF) {
    error = "the SKU in force is above 255 (older release)";
    return false;
  }
  std::vector<const Token *> early = PhaseTokens(declarations, PcdPhase::Early, options.Release);
  std::vector<const Token *> dxe = PhaseTokens(declarations, PcdPhase::Dxe, options.Release);
  std::vector<const Token *> all = early;
  all.insert(all.end(), dxe.begin(), dxe.end());
  // An external number must be unique within its token space across both phases; the same number
  // in two different spaces is allowed.
  for (size_t i = 0; i < all.size(); i++) {
    for (size_t j = 0; j < i; j++) {
      if (all[i]->ExNumber && all[j]->ExNumber && *all[i]->ExNumber == *all[j]->ExNumber &&
          all[i]->Space == all[j]->Space) {
        error = all[i]->Name + ": external number " + std::to_string(*all[i]->ExNumber) + " of " +
                declarations.Spaces[all[i]->Space].Name + " is " + all[j]->Name + "'s too";
        return false;
      }
    }
  }
  // Keeps the highest token number at 0xFFFE, so the 16-bit casts below lose nothing.
  if (all.size() >= 0xFFFF) {
    error = "more than 0xFFFF tokens";
    return false;
  }
  ImageWriter earlyWriter{declarations, options, older, error};
  for (size_t i = 0; i < early.size(); i++) {
    if (!earlyWriter.AddToken(*early[i], uint16_t(1 + i))) return false;
  }
  if (!earlyWriter.Finish(early, out.Early)) return false;
  // The limit covers the image together with the zero-initialised area behind it, although only
  // the image is written out.
  if (out.Early.Bytes.size() + out.Early.UninitSize > kEarlyImageLimit) {
    error = (early.empty() ? std::string("the early image") : early.back()->Name + ": the early image") + " with its zero-initialised part needs " +
            std::to_string(out.Early.Bytes.size() + out.Early.UninitSize) + " bytes, above 0xFFE0";
    return false;
  }
  // For example, 100 tokens with 4 callbacks each need 3200 bytes. With no early tokens the
  // product is 0, so early.back() is reached only when there is one.
  if (uint64_t(early.size()) * options.CallbacksPerToken * kCallbackSlotSize > kEarlyImageLimit) {
    error = early.back()->Name + ": the early callback table needs " +
            std::to_string(early.size() * options.CallbacksPerToken * kCallbackSlotSize) + " bytes, above 0xFFE0";
    return false;
  }
  ImageWriter dxeWriter{declarations, options, older, error};
  for (size_t i = 0; i < dxe.size(); i++) {
    if (!dxeWriter.AddToken(*dxe[i], uint16_t(1 + early.size() + i))) return false;
  }
  return dxeWriter.Finish(dxe, out.Dxe);
}

std::string TokenHeader(const Databases &databases) {
  std::string text =
      "// Generated by pcddb: the configuration database's token numbers. Clients write\n"
      "// PcdToken (Name), e.g. LibPcdGet16 (PcdToken (PcdHostBridgeDevId)).\n"
      "#pragma once\n\n#define PcdToken(Name) _PCD_TOKEN_##Name\n\n";
  // Must count just as BuildDatabases does, from 1 and on through the DXE image without a restart,
  // or clients would use numbers of other tokens.
  unsigned number = 1;
  for (const DatabaseImage *image : {&databases.Early, &databases.Dxe}) {
    for (const std::string &name : image->Tokens) {
      text += "#define _PCD_TOKEN_" + name + " " + std::to_string(number++) + "U\n";
    }
  }
  return text;
}

}  // namespace qor::pcddb
