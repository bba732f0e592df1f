// UEFIExtract (Debian's uefitool-cli) as the tests' independent reader of volumes: its report
// turned into lines comparable with the builder's map.
#pragma once

#include <string>
#include <vector>

#include "Volume.h"

namespace qor::fvbuild::test {

struct ReportLine {
  std::string Type, Subtype, Name;
  uint64_t Base = 0, Size = 0;
  int Depth = 0;
};

struct Extracted {
  std::vector<std::string> Messages;  // what UEFIExtract said while parsing
  std::vector<ReportLine> Report;
};

// Writes Volume to the test's scratch directory as <Name>.fv and runs "UEFIExtract FILE report".
// A missing or failing UEFIExtract fails the calling test.
Extracted RunUefiExtract(const Bytes &volume, const std::string &name);

// One line per volume and file ("<offset> file <GUID or pad> <type> <size> <sections>"), sorted by
// offset in the outermost volume: the same form from the report and from the map.
std::vector<std::string> TreeOfReport(const std::vector<ReportLine> &lines);
std::vector<std::string> TreeOfMap(const std::vector<MapVolume> &map);

std::string Join(const std::vector<std::string> &lines);

}  // namespace qor::fvbuild::test
