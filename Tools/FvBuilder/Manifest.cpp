/*
 * Reads a manifest line by line into a Volume, loading the images and raw files it names on the
 * way. Top-level settings are handled in one loop; a block opened by '{' is read by a second
 * routine, which calls itself for nested blocks. A nested volume gets a fresh parser with its own
 * lines and position, but shares the caller's context and error text. The first failure writes its
 * message with path and line, and false travels up through the callers. The error text must be
 * empty at the start, because the section loop tests it to detect a bad setting.
 */
#include "Manifest.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Depex.h"

namespace qor::fvbuild {
namespace {

constexpr int kMaxNesting = 8;  // manifests that name each other in a ring stop here

struct FileType {
  const char *Name;
  uint8_t Type;
};
constexpr FileType kFileTypes[] = {
    {"freeform", EFI_FV_FILETYPE_FREEFORM}, {"pei-core", EFI_FV_FILETYPE_PEI_CORE},
    {"dxe-core", EFI_FV_FILETYPE_DXE_CORE}, {"peim", EFI_FV_FILETYPE_PEIM},
    {"driver", EFI_FV_FILETYPE_DRIVER},     {"combined", EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER},
    {"application", EFI_FV_FILETYPE_APPLICATION}, {"fv-image", EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE},
};

// Splits at white space, which includes the carriage return that a file with CRLF line ends leaves
// on each line.
std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  std::istringstream in{std::string(line)};
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

// text is left as it was when the file cannot be opened.
bool ReadWhole(const std::string &path, std::string &text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

bool ReadBytes(const std::string &path, Bytes &bytes) {
  std::string text;
  if (!ReadWhole(path, text)) return false;
  bytes.assign(text.begin(), text.end());
  return true;
}

// State for one manifest. It is initialised as an aggregate in two places, so the order of the
// members up to Error must match those lists.
struct Parser {
  std::string Path;
  std::string Directory;
  ManifestContext &Context;
  int Depth;
  std::vector<std::string> Lines;
  size_t At = 0;  // the next line
  std::string &Error;
  // Belongs to one manifest: a nested one must say 'fixture' itself. It is tested as lines are
  // read, so the word must come before the settings that need it.
  bool Fixture = false;

  // Next has already moved At past the line in hand, so At is that line's number counted from 1.
  // The false result lets callers write "return Fail(...)".
  bool Fail(const std::string &what) {
    Error = Path + ":" + std::to_string(At) + ": " + what;
    return false;
  }

  // With an empty Directory, as for a manifest named without a path, the result is relative to the
  // working directory.
  std::string Resolve(const std::string &relative) const {
    if (!relative.empty() && relative[0] == '/') return relative;
    return (std::filesystem::path(Directory) / relative).string();
  }

  // The next line's words, blank lines and comments skipped; false at the end.
  bool Next(std::vector<std::string> &words) {
    while (At < Lines.size()) {
      std::string line = Lines[At++];
      // A '#' starts a comment wherever it stands, so file names and dependency expressions cannot
      // contain one.
      size_t hash = line.find('#');
      if (hash != std::string::npos) line.erase(hash);
      words = Words(line);
      if (!words.empty()) return true;
    }
    return false;
  }

  bool Number(const std::vector<std::string> &w, uint64_t &value) {
    if (w.size() != 2 || !ParseNumber(w[1], value)) return Fail("'" + w[0] + "' takes one number");
    return true;
  }

  bool Guid(const std::string &text, EFI_GUID &guid) {
    if (!ParseGuid(text, guid)) return Fail("'" + text + "' is not a GUID");
    return true;
  }

  // Joins the words from index from with single spaces, so "depex  A   AND B" hands "A AND B" to
  // the compiler. It is empty when there are no such words.
  std::string Rest(const std::vector<std::string> &w, size_t from) const {
    std::string text;
    for (size_t i = from; i < w.size(); i++) text += (i > from ? " " : "") + w[i];
    return text;
  }

  bool Image(const std::string &name, Section &section) {
    std::string path;
    // A name with neither '/' nor '.' is looked up in the images directory: "Shell" becomes
    // "<ImagesDir>/Shell.efi". "Shell.efi" or "out/Shell" is a path from the manifest's directory.
    if (name.find('/') == std::string::npos && name.find('.') == std::string::npos) {
      if (Context.ImagesDir.empty()) return Fail("image " + name + ": no images directory given");
      path = Context.ImagesDir + "/" + name + ".efi";
    } else {
      path = Resolve(name);
    }
    if (!ReadBytes(path, section.Data)) return Fail("cannot read image " + path);
    // Recorded after the read succeeds, so Inputs holds no file that could not be opened.
    Context.Inputs.push_back(path);
    section.Source = name;
    return true;
  }

  // Sections until the closing "}" of the block opened on the line before.
  bool Sections(std::vector<Section> &sections, File *file) {
    // Each level of nesting has its own words, so the caller's line survives the recursive call.
    std::vector<std::string> w;
    while (Next(w)) {
      const std::string &k = w[0];
      if (k == "}") {
        if (w.size() != 1) return Fail("'}' stands alone on its line");
        return true;
      }
      Section s;
      if (k == "pe32" || k == "te") {
        if (w.size() != 2) return Fail("'" + k + "' takes one image");
        // Both kinds keep the file's bytes as read; what differs here is Kind.
        s.Kind = k == "pe32" ? SectionKind::Pe32 : SectionKind::Te;
        if (!Image(w[1], s)) return false;
      } else if (k == "raw") {
        // Kind is not set for raw and raw-bytes, which keep the default of Section.
        if (w.size() != 2) return Fail("'raw' takes one file");
        std::string path = Resolve(w[1]);
        if (!ReadBytes(path, s.Data)) return Fail("cannot read " + path);
        Context.Inputs.push_back(path);
        s.Source = w[1];
      } else if (k == "raw-bytes") {
        for (size_t i = 1; i < w.size(); i++) {
          uint64_t v = 0;
          // The prefix makes ParseNumber read hex: "1F" becomes "0x1F", 31. The length test
          // rejects "0FF", whose value alone would pass.
          if (!ParseNumber("0x" + w[i], v) || v > 0xFF || w[i].size() > 2) return Fail("'" + w[i] + "' is not a hex byte");
          s.Data.push_back(uint8_t(v));
        }
      } else if (k == "depex" || k == "depex-raw") {
        s.Kind = SectionKind::Depex;
        s.RawDepex = k == "depex-raw";
        s.Source = "'" + Rest(w, 1) + "'";
        std::string why;
        bool ok = s.RawDepex ? CompileRawDepex(Rest(w, 1), Context.Names, s.Data, why)
                             : CompileDepex(Rest(w, 1), Context.Names, s.Data, why);
        if (!ok) return Fail("dependency expression: " + why);
      } else if (k == "compress" || k == "guided") {
        // The brace must end the line because the children are read from the next line on.
        if (w.back() != "{") return Fail("'" + k + "' opens a block: end the line with '{'");
        s.Kind = k == "compress" ? SectionKind::Compression : SectionKind::GuidDefined;
        if (k == "guided") {
          // Guid has already written its own message, so Fail is called for the missing word
          // alone.
          if (w.size() < 3 || !Guid(w[1], s.Definition)) return w.size() < 3 ? Fail("'guided' takes a GUID") : false;
          // Stops before the last word, the '{'. In "guided <guid> processing-required {" the loop
          // sees index 2 alone.
          for (size_t i = 2; i + 1 < w.size(); i++) {
            if (w[i] == "processing-required") {
              s.GuidedAttributes |= EFI_GUIDED_SECTION_PROCESSING_REQUIRED;
            } else if (w[i] == "auth-status-valid") {
              s.GuidedAttributes |= EFI_GUIDED_SECTION_AUTH_STATUS_VALID;
            } else {
              return Fail("unknown attribute '" + w[i] + "'");
            }
          }
        } else if (w.size() != 2) {
          return Fail("'compress' takes nothing but '{'");
        }
        // Without a File, settings such as 'align' are unknown sections inside a nested block.
        if (!Sections(s.Children, nullptr)) return false;
      } else if (k == "fv") {
        if (w.size() != 2) return Fail("'fv' takes one manifest");
        // The outermost manifest has depth 0, so depths 0 to 7 are accepted and an eighth level of
        // nesting is refused.
        if (Depth + 1 >= kMaxNesting) return Fail("manifests nest too deep");
        s.Kind = SectionKind::VolumeImage;
        s.Inner.emplace_back();
        std::string path = Resolve(w[1]);
        std::string text;
        if (!ReadWhole(path, text)) return Fail("cannot read manifest " + path);
        Context.Inputs.push_back(path);
        // Messages from the inner parser name the inner manifest and its line, and land in the
        // same Error.
        Parser inner{path, std::filesystem::path(path).parent_path().string(), Context, Depth + 1, {}, 0, Error};
        if (!inner.Volume(text, s.Inner[0])) return false;
      } else if (file && FileSetting(w, *file)) {
        // FileSetting returns true for a malformed setting too, so Error tells the two apart. A
        // good one changes the file and adds no section.
        if (!Error.empty()) return false;
        continue;
      } else {
        return Fail("unknown section '" + k + "'");
      }
      sections.push_back(std::move(s));
    }
    return Fail("a block is not closed with '}'");
  }

  // A file's own settings; true when W was one (Error set when it was malformed).
  bool FileSetting(const std::vector<std::string> &w, File &f) {
    const std::string &k = w[0];
    uint64_t v = 0;
    // These settings describe deliberate damage and are refused outside a fixture, before their
    // values are looked at.
    bool fault = k == "state" || k == "bad-header-checksum" || k == "bad-file-checksum" || k == "size" ||
                 k == "past-end";
    if (fault && !Fixture) {
      Fail("'" + k + "' is for negative fixtures: the manifest must say 'fixture'");
      return true;
    }
    if (k == "align") {
      // When Number fails it has set Error, and the true result below makes the caller stop.
      if (Number(w, v)) f.Alignment = uint32_t(v);
    } else if (k == "fixed" && w.size() == 1) {
      // With extra words this branch does not match, and the line is reported as an unknown
      // section.
      f.Fixed = true;
    } else if (k == "no-checksum" && w.size() == 1) {
      f.Checksum = false;
    } else if (k == "state") {
      if (Number(w, v)) {
        if (v > 0xFF) Fail("a state is one byte");
        f.Fault.State = uint8_t(v);
      }
    } else if (k == "bad-header-checksum") {
      f.Fault.BadHeaderChecksum = true;
    } else if (k == "bad-file-checksum") {
      f.Fault.BadFileChecksum = true;
    } else if (k == "size") {
      // Keeps the low 24 bits, the width of the size field in an FFS file header: 0x1000010
      // becomes 0x10.
      if (Number(w, v)) f.Fault.Size = uint32_t(v & 0xFFFFFF);
    } else if (k == "past-end") {
      f.Fault.PastEnd = true;
    } else {
      return false;
    }
    return true;
  }

  // The parameter's type is qualified because inside Parser the plain name means this method.
  bool Volume(std::string_view text, qor::fvbuild::Volume &volume) {
    std::string line;
    std::istringstream in{std::string(text)};
    while (std::getline(in, line)) Lines.push_back(line);
    std::vector<std::string> w;
    // A flag rather than a test of Size, so that "size 0" still counts as given.
    bool sized = false;
    while (Next(w)) {
      const std::string &k = w[0];
      uint64_t v = 0;
      if (k == "volume") {
        if (w.size() != 2) return Fail("'volume' takes a label");
        volume.Label = w[1];
      } else if (k == "format") {
        if (w.size() != 2 || (w[1] != "ffs2" && w[1] != "ffs3")) return Fail("'format' is ffs2 or ffs3");
        volume.Ffs3 = w[1] == "ffs3";
      } else if (k == "size") {
        if (!Number(w, v)) return false;
        volume.Size = v;
        sized = true;
      } else if (k == "base") {
        if (!Number(w, v)) return false;
        volume.Base = v;
      } else if (k == "stored-as-linked" && w.size() == 1) {
        volume.StoredAsLinked = true;
      } else if (k == "alignment") {
        if (!Number(w, v)) return false;
        // The upper limit, 2 to the power 31, is the largest power of two that the cast to 32 bits
        // keeps.
        if (!IsPowerOfTwo(v) || v > 0x80000000) return Fail("an alignment is a power of two");
        volume.Alignment = uint32_t(v);
      } else if (k == "weak-alignment" && w.size() == 1) {
        volume.WeakAlignment = true;
      } else if (k == "erase-polarity") {
        if (w.size() != 2 || (w[1] != "0" && w[1] != "1")) return Fail("'erase-polarity' is 0 or 1");
        volume.ErasePolarity = w[1] == "1";
      } else if (k == "not-memory-mapped" && w.size() == 1) {
        volume.MemoryMapped = false;
      } else if (k == "block-size") {
        if (!Number(w, v)) return false;
        volume.BlockSize = uint32_t(v);
      } else if (k == "name") {
        EFI_GUID g;
        if (w.size() != 2 || !Guid(w[1], g)) return w.size() != 2 ? Fail("'name' takes a GUID") : false;
        volume.Name = g;
      } else if (k == "apriori") {
        // Several lines add to one list in order. A line without GUIDs still creates an empty
        // list, which differs from having none.
        if (!volume.Apriori) volume.Apriori.emplace();
        for (size_t i = 1; i < w.size(); i++) {
          EFI_GUID g;
          if (!Guid(w[i], g)) return false;
          volume.Apriori->push_back(g);
        }
      } else if (k == "fixture" && w.size() == 1) {
        Fixture = true;
      } else if (k == "bad-header-checksum" && w.size() == 1) {
        if (!Fixture) return Fail("'bad-header-checksum' is for negative fixtures: the manifest must say 'fixture'");
        volume.BadHeaderChecksum = true;
      } else if (k == "file") {
        // Four words without a label, five with one; the brace counts as a word.
        if (w.size() < 4 || w.back() != "{") return Fail("'file' takes a GUID, a type, maybe a label, then '{'");
        File f;
        if (!Guid(w[1], f.Name)) return false;
        bool known = false;
        for (const FileType &t : kFileTypes) {
          if (w[2] == t.Name) {
            f.Type = t.Type;
            known = true;
          }
        }
        // The test also stores the number in v, which the next line uses. "0x07" and "7" both give
        // type 7.
        if (!known && !(ParseNumber(w[2], v) && v <= 0xFF)) return Fail("unknown file type '" + w[2] + "'");
        if (!known) f.Type = uint8_t(v);
        if (w.size() == 5) f.Label = w[3];
        if (w.size() > 5) return Fail("'file' takes a GUID, a type, maybe a label, then '{'");
        if (!Sections(f.Sections, &f)) return false;
        volume.Files.push_back(std::move(f));
      } else {
        return Fail("unknown setting '" + k + "'");
      }
    }
    // Checked after the last line, so these two settings may stand anywhere at the top level. The
    // message carries the number of the last line.
    if (volume.Label.empty()) return Fail("no 'volume' line");
    if (!sized) return Fail("no 'size' line");
    return true;
  }
};

}  // namespace

// Reads decimal or 0x hex with an optional K or M: "64K" is 65536 and "0x1M" is 1048576. value is
// written on success alone.
bool ParseNumber(std::string_view text, uint64_t &value) {
  if (text.empty()) return false;
  uint64_t scale = 1;
  if (text.back() == 'K' || text.back() == 'M') {
    scale = text.back() == 'K' ? 1024 : 1024 * 1024;
    text.remove_suffix(1);
  }
  // A bare "0x" is too short to count as hex, and then fails at the 'x'.
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (hex) text.remove_prefix(2);
  // Sixteen digits, prefix and suffix aside, hold the largest 64-bit hex value; the limit applies
  // to decimal numbers too.
  if (text.empty() || text.size() > 16) return false;
  uint64_t v = 0;
  for (char c : text) {
    int d = (c >= '0' && c <= '9') ? c - '0'
            : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
    if (d < 0) return false;
    uint64_t next = v * (hex ? 16 : 10) + uint64_t(d);
    if (next / (hex ? 16 : 10) != v) return false;
    v = next;
  }
  // Tests before multiplying: 0x100000000000M would be 2 to the power 64 and is refused.
  if (v > UINT64_MAX / scale) return false;
  value = v * scale;
  return true;
}

bool ParseManifestText(std::string_view text, const std::string &path, ManifestContext &context, Volume &volume,
                       std::string &error) {
  // Sections takes text in error as a failed setting, so a message left from an earlier call would
  // stop a correct manifest.
  error.clear();
  volume = {};
  Parser parser{path, std::filesystem::path(path).parent_path().string(), context, 0, {}, 0, error};
  return parser.Volume(text, volume);
}

bool ParseManifestFile(const std::string &path, ManifestContext &context, Volume &volume, std::string &error) {
  std::string text;
  if (!ReadWhole(path, text)) {
    error = "cannot read manifest " + path;
    return false;
  }
  // Added before parsing, so it precedes the files it names and stays listed when parsing fails.
  // Inputs is not cleared here and grows over several calls.
  context.Inputs.push_back(path);
  return ParseManifestText(text, path, context, volume, error);
}

}  // namespace qor::fvbuild
