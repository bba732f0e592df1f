/*
 * Reduces two descriptions of one volume to the same sorted text lines, so that tests can compare
 * them directly. RunUefiExtract writes the bytes to disk, runs the external tool and parses its
 * report into flat lines that carry a depth; TreeOfReport rebuilds the files and their sections
 * from that order and depth. TreeOfMap prints the builder's own map in the same form. The two must
 * agree to the character, so a change to padding, letter case or type codes in one has to be made
 * in the other.
 */
#include "UefiExtract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "Guid.h"

namespace qor::fvbuild::test {
namespace {

void WriteFileBytes(const std::string &path, const uint8_t *data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(data), std::streamsize(size));
  EXPECT_TRUE(out.good()) << path;
}

// Strips spaces only; tabs and other whitespace stay. Empty or all-space input gives an empty
// string.
std::string Trim(const std::string &s) {
  size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

std::vector<ReportLine> ParseReport(const std::string &text) {
  std::vector<ReportLine> lines;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);  // the column titles
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream fields(line);
    std::string cell;
    while (std::getline(fields, cell, '|')) cells.push_back(cell);
    // Lines with fewer than six cells are not table rows, and skipping them keeps cells[5] in
    // range.
    if (cells.size() < 6) continue;
    ReportLine r;
    r.Type = Trim(cells[0]);
    r.Subtype = Trim(cells[1]);
    r.Base = std::stoull(Trim(cells[2]), nullptr, 16);
    r.Size = std::stoull(Trim(cells[3]), nullptr, 16);
    std::string name = Trim(cells[5]);
    while (r.Depth < int(name.size()) && name[r.Depth] == '-') r.Depth++;
    r.Name = Trim(name.substr(r.Depth));
    lines.push_back(r);
  }
  return lines;
}

// Zero padding makes text order match numeric order for values of up to eight hex digits, which
// the sorting of both trees relies on: 0x820000 becomes 00820000.
std::string Hex(uint64_t v, int width = 8) {
  char t[24];
  snprintf(t, sizeof t, "%0*llx", width, static_cast<unsigned long long>(v));
  return t;
}

// An unlisted subtype comes back with a question mark in front, which cannot equal the map's 0x
// form, so it surfaces as a visible difference.
std::string FileTypeOf(const std::string &subtype) {
  static const std::map<std::string, std::string> kTypes = {
      {"Freeform", "0x02"}, {"PEI core", "0x04"},        {"DXE core", "0x05"},    {"PEI module", "0x06"},
      {"DXE driver", "0x07"}, {"Combined PEI/DXE", "0x08"}, {"Volume image", "0x0b"}, {"Pad", "0xf0"}};
  auto found = kTypes.find(subtype);
  return found == kTypes.end() ? "?" + subtype : found->second;
}

std::string SectionTypeOf(const std::string &subtype) {
  static const std::map<std::string, std::string> kTypes = {
      {"Compressed", "0x01"}, {"GUID defined", "0x02"}, {"PE32 image", "0x10"},   {"TE image", "0x12"},
      {"Volume image", "0x17"}, {"Raw", "0x19"},          {"PEI dependency", "0x1b"}};
  auto found = kTypes.find(subtype);
  return found == kTypes.end() ? "?" + subtype : found->second;
}

// The sections from line I at Depth, with what encapsulations hold in parentheses; a nested
// volume ends the list (it is compared as a volume of its own).
std::string Sections(const std::vector<ReportLine> &lines, size_t &i, int depth) {
  // The index is shared with the caller and moves past each line consumed. A compressed section
  // holding a raw one, followed by a raw sibling, gives "0x01(0x19),0x19".
  std::string text;
  while (i < lines.size() && lines[i].Type == "Section" && lines[i].Depth == depth) {
    text += (text.empty() ? "" : ",") + SectionTypeOf(lines[i].Subtype);
    i++;
    if (i < lines.size() && lines[i].Type == "Section" && lines[i].Depth == depth + 1) {
      text += "(" + Sections(lines, i, depth + 1) + ")";
    }
  }
  return text.empty() ? "-" : text;
}

}  // namespace

// One line per volume and file, sorted by offset in the outermost volume.
std::vector<std::string> TreeOfReport(const std::vector<ReportLine> &lines) {
  std::vector<std::string> tree;
  for (size_t i = 0; i < lines.size();) {
    const ReportLine &r = lines[i];
    if (r.Type == "Volume") {
      tree.push_back(Hex(r.Base) + " volume " + Hex(r.Size));
      i++;
    } else if (r.Type == "File") {
      // The first 36 characters of the name are the GUID's text length. Pad files are reduced to
      // "pad" in both trees, so their names are not compared.
      std::string name = r.Subtype == "Pad" ? "pad" : r.Name.substr(0, 36);
      size_t next = i + 1;
      std::string sections = Sections(lines, next, r.Depth + 1);
      tree.push_back(Hex(r.Base) + " file " + name + " " + FileTypeOf(r.Subtype) + " " + Hex(r.Size) + " " +
                     sections);
      i = next;
    } else {
      // Other lines, including sections left over after a nested volume, are stepped over so that
      // the loop advances.
      i++;
    }
  }
  std::sort(tree.begin(), tree.end());
  return tree;
}

std::vector<std::string> TreeOfMap(const std::vector<MapVolume> &map) {
  std::vector<std::string> tree;
  for (const MapVolume &v : map) {
    tree.push_back(Hex(v.Offset) + " volume " + Hex(v.Size));
    for (const MapFile &f : v.Files) {
      char type[8];
      snprintf(type, sizeof type, "0x%02x", f.Type);
      std::string name = f.Type == EFI_FV_FILETYPE_FFS_PAD ? "pad" : FormatGuid(f.Name);
      // File offsets are relative to their volume, so the volume's offset is added to match the
      // report's bases.
      tree.push_back(Hex(v.Offset + f.Offset) + " file " + name + " " + type + " " + Hex(f.Size) + " " +
                     (f.Sections.empty() ? "-" : f.Sections));
    }
  }
  std::sort(tree.begin(), tree.end());
  return tree;
}

// Uses EXPECT rather than ASSERT because ASSERT needs a function returning void; failures are
// recorded and the function goes on, returning early only without a pipe.
Extracted RunUefiExtract(const Bytes &volume, const std::string &name) {
  Extracted result;
  std::string path = ::testing::TempDir() + name + ".fv";
  WriteFileBytes(path, volume.data(), volume.size());
  // Removing an old report first keeps a leftover from passing as this run's output.
  std::remove((path + ".report.txt").c_str());
  // Error output is merged into the pipe so that both streams end up in Messages.
  std::string command = "UEFIExtract '" + path + "' report 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (!pipe) return result;
  char buffer[1024];
  std::string output;
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  // The shell starts even when the tool is absent, so a missing tool shows up here as a nonzero
  // status, not as a null pipe.
  EXPECT_EQ(pclose(pipe), 0) << command << "\n" << output;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // A volume image without a reset-vector (top) file is not a boot ROM: not a fault of the
    // volume itself.
    if (line.find("Volume Top File") != std::string::npos) continue;
    result.Messages.push_back(line);
  }
  std::ifstream report(path + ".report.txt");
  EXPECT_TRUE(report.good()) << "UEFIExtract wrote no report for " << path;
  std::stringstream text;
  text << report.rdbuf();
  result.Report = ParseReport(text.str());
  std::remove(path.c_str());
  std::remove((path + ".report.txt").c_str());
  return result;
}

std::string Join(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &l : lines) text += l + "\n";
  return text;
}

}  // namespace qor::fvbuild::test
