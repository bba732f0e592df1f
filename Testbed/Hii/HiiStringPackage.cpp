// Reading and writing UEFI string packages (string information blocks).
#include "HiiStringPackage.h"

#include <emmintrin.h>

#include <cstring>
#include <functional>

namespace testbed::hii {

namespace {

// Block types by their short names.
enum : UINT8 {
  kEnd = EFI_HII_SIBT_END,
  kStringScsu = EFI_HII_SIBT_STRING_SCSU,
  kStringScsuFont = EFI_HII_SIBT_STRING_SCSU_FONT,
  kStringsScsu = EFI_HII_SIBT_STRINGS_SCSU,
  kStringsScsuFont = EFI_HII_SIBT_STRINGS_SCSU_FONT,
  kStringUcs2 = EFI_HII_SIBT_STRING_UCS2,
  kStringUcs2Font = EFI_HII_SIBT_STRING_UCS2_FONT,
  kStringsUcs2 = EFI_HII_SIBT_STRINGS_UCS2,
  kStringsUcs2Font = EFI_HII_SIBT_STRINGS_UCS2_FONT,
  kDuplicate = EFI_HII_SIBT_DUPLICATE,
  kSkip2 = EFI_HII_SIBT_SKIP2,
  kSkip1 = EFI_HII_SIBT_SKIP1,
  kExt1 = EFI_HII_SIBT_EXT1,
  kExt2 = EFI_HII_SIBT_EXT2,
  kExt4 = EFI_HII_SIBT_EXT4,
};
constexpr UINT8 kPackageTypeStrings = EFI_HII_PACKAGE_STRINGS;
// One past the highest 16-bit id. The parser's running id may reach it, but no string can be
// stored there.
constexpr UINT32 kIdLimit = 0x10000;

// A bounds-checked cursor over the package bytes. A fixed-size read that does not fit returns
// false and leaves At where it was; memcpy is used because blocks put values at odd addresses.
struct Reader {
  const UINT8 *Bytes;
  size_t Length;
  size_t At;
  // Compares against the remaining length instead of adding to At, so a huge n cannot overflow the
  // sum.
  bool Has(size_t n) const { return At <= Length && n <= Length - At; }
  bool U8(UINT8 &v) {
    if (!Has(1)) return false;
    v = Bytes[At++];
    return true;
  }
  bool U16(UINT16 &v) {
    if (!Has(2)) return false;
    std::memcpy(&v, Bytes + At, 2);
    At += 2;
    return true;
  }
  bool U32(UINT32 &v) {
    if (!Has(4)) return false;
    std::memcpy(&v, Bytes + At, 4);
    At += 4;
    return true;
  }
  // A NUL-terminated UCS-2 text (possibly unaligned): where it starts and its characters before
  // the terminator, which is looked for eight characters at a time.
  bool Ucs2(const UINT8 *&Text, size_t &Characters) {
    const __m128i Zero = _mm_setzero_si128();
    size_t End = At;
    for (; End <= Length && Length - End >= 16; End += 16) {
      __m128i Block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(Bytes + End));
      // Both bytes of a NUL character set their bits: the lowest set bit is the character's first.
      unsigned Nul = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(Block, Zero)));
      // The mask has one bit per byte, so the bit index is already a byte offset: a NUL in the
      // third character sets bits 4 and 5, and End moves on by 4.
      if (Nul != 0) {
        End += static_cast<size_t>(__builtin_ctz(Nul));
        return Found(End, Text, Characters);
      }
    }
    // Handles the last stretch of under 16 bytes, at most seven whole characters; an odd final
    // byte is not read.
    for (UINT16 c; End <= Length && Length - End >= 2; End += 2) {
      std::memcpy(&c, Bytes + End, 2);
      if (c == 0) return Found(End, Text, Characters);
    }
    At = Length;
    return false;
  }
  // At still marks the start of the text here, so it must be used before it moves past the
  // terminator. With At 10 and End 16 the text has 3 characters and At becomes 18.
  bool Found(size_t End, const UINT8 *&Text, size_t &Characters) {
    Text = Bytes + At;
    Characters = (End - At) / 2;
    At = End + 2;
    return true;
  }
  // A NUL-terminated SCSU text in its initial state: ASCII, and bytes 0x80-0xFF through the
  // default dynamic window at U+0080. Tags (other control bytes) are not supported.
  EFI_STATUS Scsu(std::u16string &s) {
    for (UINT8 c; U8(c);) {
      if (c == 0) return EFI_SUCCESS;
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return EFI_UNSUPPORTED;
      s.push_back(static_cast<char16_t>(c));
    }
    // The bytes ran out before a NUL.
    return EFI_INVALID_PARAMETER;
  }
};

void Put16(std::vector<UINT8> &b, UINT16 v) {
  b.push_back(static_cast<UINT8>(v));
  b.push_back(static_cast<UINT8>(v >> 8));
}

void Put32(std::vector<UINT8> &b, UINT32 v) {
  Put16(b, static_cast<UINT16>(v));
  Put16(b, static_cast<UINT16>(v >> 16));
}

}  // namespace

// Adds the text at the end of Texts and points the id's slot at it; a replaced text stays in the
// buffer until Compact. Length counts characters, not bytes, and Ucs2 may be unaligned but must
// not point into Texts, which can move in the resize.
void StringPackage::Append(UINT16 Id, const UINT8 *Ucs2, size_t Length) {
  Cover(size_t{Id} + 1);
  Slot &S = Slots[Id];
  if (S.Start != kNoText) UnusedCharacters += S.Length + 1;
  // Slots hold an index, not a pointer, so they stay right when Texts reallocates.
  S.Start = static_cast<UINT32>(Texts.size());
  S.Length = static_cast<UINT32>(Length);
  Texts.resize(Texts.size() + Length + 1);  // the terminator comes with it
  std::memcpy(&Texts[S.Start], Ucs2, Length * sizeof(char16_t));
}

void StringPackage::Set(UINT16 Id, std::u16string_view Text) {
  const char16_t *Begin = Texts.data(), *End = Begin + Texts.size();
  // std::less gives a total order even for pointers into different buffers, where a plain < does
  // not.
  if (!std::less<const char16_t *>()(Text.data(), Begin) && std::less<const char16_t *>()(Text.data(), End)) {
    // A text of this package: copied out first, as the buffer may move when it grows.
    std::u16string Copy(Text);
    Append(Id, reinterpret_cast<const UINT8 *>(Copy.data()), Copy.size());
  } else {
    Append(Id, reinterpret_cast<const UINT8 *>(Text.data()), Text.size());
  }
  // Both conditions must hold, so small packages are not rewritten over and over. With 10000
  // characters in Texts, 5000 unused ones are left alone and 5001 trigger Compact, which moves the
  // texts and ends any view into them.
  if (UnusedCharacters > 4096 && UnusedCharacters > Texts.size() / 2) Compact();
}

void StringPackage::Compact() {
  std::u16string Kept;
  Kept.reserve(Texts.size() - UnusedCharacters);
  // Copies in id order; ids without text keep kNoText. Slots that shared a text get a copy each.
  for (Slot &S : Slots) {
    if (S.Start == kNoText) continue;
    UINT32 Start = static_cast<UINT32>(Kept.size());
    Kept.append(Texts, S.Start, size_t{S.Length} + 1);
    S.Start = Start;
  }
  Texts = std::move(Kept);
  UnusedCharacters = 0;
}

// Ignores case for ASCII letters only, independent of the locale. The whole string must match, so
// "en" does not find "en-US".
bool SameLanguage(const std::string &A, const char *B) {
  size_t n = std::strlen(B);
  if (A.size() != n) return false;
  for (size_t i = 0; i < n; i++) {
    char a = A[i], b = B[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// Walks the blocks with a running id that each string, duplicate or skip advances. Out is reset
// first and may be partly filled when an error is returned.
EFI_STATUS ParseStringPackage(const UINT8 *Bytes, size_t Length, StringPackage &Out) {
  Out = StringPackage{};
  Reader r{Bytes, Length, 0};
  UINT32 header, hdrSize, infoOffset;
  // Bytes must hold exactly one package: its 24-bit length has to equal Length.
  if (!r.U32(header) || (header >> 24) != kPackageTypeStrings || (header & 0xFFFFFF) != Length) {
    return EFI_INVALID_PARAMETER;
  }
  // These bounds keep the fixed-header copies below inside the package and leave at least one byte
  // for the language and one for the blocks.
  if (!r.U32(hdrSize) || !r.U32(infoOffset) || hdrSize < kStringPackageFixedHeader + 1 ||
      hdrSize > Length || infoOffset < hdrSize || infoOffset >= Length) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(Out.LanguageWindow, Bytes + OFFSET_OF(EFI_HII_STRING_PACKAGE_HDR, LanguageWindow),
              sizeof Out.LanguageWindow);
  std::memcpy(&Out.LanguageName, Bytes + OFFSET_OF(EFI_HII_STRING_PACKAGE_HDR, LanguageName), 2);
  const char *lang = reinterpret_cast<const char *>(Bytes + kStringPackageFixedHeader);
  size_t langMax = hdrSize - kStringPackageFixedHeader;
  size_t langLen = strnlen(lang, langMax);
  // langLen equal to langMax means the language has no NUL within the header.
  if (langLen == langMax || langLen == 0) return EFI_INVALID_PARAMETER;
  Out.Language.assign(lang, langLen);

  r.At = infoOffset;
  // The texts take at most a character for every two bytes of UCS-2 blocks: one buffer for all.
  Out.Texts.reserve((Length - infoOffset) / 2 + 1);
  // The id the next string will get.
  UINT32 id = 1;
  std::u16string scsu;
  for (;;) {
    UINT8 type, font;
    UINT16 count = 1;
    if (!r.U8(type)) return EFI_INVALID_PARAMETER;
    switch (type) {
      case kEnd:
        Out.Cover(id);  // ids skipped at the end stay ids
        return EFI_SUCCESS;
      case kStringScsuFont:
      case kStringsScsuFont:
      case kStringUcs2Font:
      case kStringsUcs2Font:
        // The font byte is read only to step over it.
        if (!r.U8(font)) return EFI_INVALID_PARAMETER;
        [[fallthrough]];
      case kStringScsu:
      case kStringsScsu:
      case kStringUcs2:
      case kStringsUcs2: {
        bool many = type == kStringsScsu || type == kStringsScsuFont || type == kStringsUcs2 ||
                    type == kStringsUcs2Font;
        // Relies on the UCS-2 string types being numbered after the SCSU ones.
        bool ucs2 = type >= kStringUcs2;
        if (many && !r.U16(count)) return EFI_INVALID_PARAMETER;
        for (UINT32 i = 0; i < count; i++) {
          const UINT8 *text = nullptr;
          size_t characters = 0;
          if (ucs2 && !r.Ucs2(text, characters)) return EFI_INVALID_PARAMETER;
          if (!ucs2) {
            scsu.clear();
            EFI_STATUS s = r.Scsu(scsu);
            if (EFI_ERROR(s)) return s;
          }
          // Checked before the cast to 16 bits, which would turn 0x10000 into id 0.
          if (id >= kIdLimit) return EFI_INVALID_PARAMETER;
          if (ucs2) {
            Out.Append(static_cast<UINT16>(id++), text, characters);
          } else {
            Out.Set(static_cast<UINT16>(id++), scsu);
          }
        }
        break;
      }
      case kDuplicate: {
        UINT16 of;
        // A duplicate may only name an earlier id that has a text, not itself or a skipped one.
        if (!r.U16(of) || of >= id || !Out.Find(of) || id >= kIdLimit) return EFI_INVALID_PARAMETER;
        // The same text: both ids point at it (setting either later adds a text of its own).
        Out.Cover(id + 1);
        Out.Slots[id++] = Out.Slots[of];
        break;
      }
      case kSkip1:
      case kSkip2: {
        UINT8 n8 = 0;
        UINT16 n16 = 0;
        if (type == kSkip1 ? !r.U8(n8) : !r.U16(n16)) return EFI_INVALID_PARAMETER;
        id += type == kSkip1 ? n8 : n16;
        // Landing exactly on the limit is allowed: the skip then covers id 0xFFFF and no string
        // may follow.
        if (id > kIdLimit) return EFI_INVALID_PARAMETER;
        break;
      }
      case kExt1:
      case kExt2:
      case kExt4: {
        // Header byte, BlockType2, then a length counting the whole block.
        size_t start = r.At - 1;
        UINT8 type2, l8;
        UINT16 l16;
        UINT32 len;
        if (!r.U8(type2)) return EFI_INVALID_PARAMETER;
        if (type == kExt1) {
          if (!r.U8(l8)) return EFI_INVALID_PARAMETER;
          len = l8;
        } else if (type == kExt2) {
          if (!r.U16(l16)) return EFI_INVALID_PARAMETER;
          len = l16;
        } else if (!r.U32(len)) {
          return EFI_INVALID_PARAMETER;
        }
        // The length must cover at least the bytes just read: 3 for EXT1, 4 for EXT2 and 6 for
        // EXT4.
        if (len < r.At - start) return EFI_INVALID_PARAMETER;
        // Back to the block's first byte, since len counts from there. The content is skipped and
        // takes no ids.
        r.At = start;
        if (!r.Has(len)) return EFI_INVALID_PARAMETER;
        r.At += len;
        break;
      }
      default:
        // An unknown block has no known length, so parsing cannot continue past it.
        return EFI_INVALID_PARAMETER;
    }
  }
}

// Computes the size without building the bytes, so callers can check it against the 24-bit limit
// first. It must change together with SerializeStringPackage.
size_t SerializedStringPackageLength(const StringPackage &P) {
  size_t Length = kStringPackageFixedHeader + P.Language.size() + 1;
  UINT32 Gap = 0;
  auto Skips = [&] {  // the SKIP blocks SerializeStringPackage writes for a gap
    for (; Gap > 0; Gap -= Gap > 0xFFFF ? 0xFFFF : Gap) {
      // A gap of 65540 ids costs 3 bytes for a SKIP2 of 65535 and 2 for a SKIP1 of 5.
      Length += (Gap > 0xFFFF ? 0xFFFF : Gap) <= 0xFF ? 2 : 3;
    }
  };
  // The counter is wider than an id, so the loop still ends when LastId is 0xFFFF.
  for (size_t Id = 1; Id <= P.LastId(); Id++) {
    std::optional<std::u16string_view> Text = P.Find(static_cast<UINT16>(Id));
    if (!Text) {
      Gap++;
      continue;
    }
    Skips();
    // Block type, characters and terminator: "Hi" takes 1 + 3 * 2 = 7 bytes.
    Length += 1 + (Text->size() + 1) * sizeof(CHAR16);
  }
  Skips();
  return Length + 1;  // the end block
}

// Writes each text as a single UCS-2 block, whatever block it was read from, and missing ids as
// skips.
std::vector<UINT8> SerializeStringPackage(const StringPackage &P) {
  std::vector<UINT8> b;
  b.reserve(SerializedStringPackageLength(P));
  UINT32 hdrSize = static_cast<UINT32>(kStringPackageFixedHeader + P.Language.size() + 1);
  // Holds the place of the length and type, which are known only at the end.
  Put32(b, 0);
  Put32(b, hdrSize);
  // The string blocks start right after the header, so their offset equals the header size.
  Put32(b, hdrSize);
  for (CHAR16 c : P.LanguageWindow) Put16(b, c);
  Put16(b, P.LanguageName);
  b.insert(b.end(), P.Language.begin(), P.Language.end());
  b.push_back(0);
  UINT32 gap = 0;
  auto flush = [&] {
    while (gap > 0) {
      UINT32 n = gap > 0xFFFF ? 0xFFFF : gap;
      if (n <= 0xFF) {
        b.push_back(kSkip1);
        b.push_back(static_cast<UINT8>(n));
      } else {
        b.push_back(kSkip2);
        Put16(b, static_cast<UINT16>(n));
      }
      gap -= n;
    }
  };
  for (size_t id = 1; id <= P.LastId(); id++) {
    std::optional<std::u16string_view> text = P.Find(static_cast<UINT16>(id));
    if (!text) {
      gap++;
      continue;
    }
    flush();
    b.push_back(kStringUcs2);
    for (char16_t c : *text) Put16(b, c);
    Put16(b, 0);
  }
  // Writes a trailing gap too, so the last id is the same after parsing again.
  flush();
  b.push_back(kEnd);
  // The size must stay within 24 bits, or it would run into the type in the top byte.
  UINT32 head = static_cast<UINT32>(b.size()) | (UINT32{kPackageTypeStrings} << 24);
  std::memcpy(b.data(), &head, 4);
  return b;
}

}  // namespace testbed::hii
