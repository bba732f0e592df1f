// What the files of the early-phase host share.
#pragma once

#include <Pi/PiFirmwareFile.h>
#include <Pi/PiFirmwareVolume.h>

#include <Testbed/Pei.h>

namespace testbed::pei::internal {

// ---- Firmware files (FirmwareFiles.cpp): bounded walks over a volume in memory ----
// The files of the volume at Base (nullptr when the header is not a volume's), in order.
std::vector<const EFI_FFS_FILE_HEADER *> VolumeFiles(uint64_t Base);
// The sections of a file (not descending into encapsulations): {header, data, data size}.
struct Section {
  const EFI_COMMON_SECTION_HEADER *Header;
  const uint8_t *Data;
  uint64_t Size;
};
std::vector<Section> FileSections(const EFI_FFS_FILE_HEADER *File);

// ---- The boot volume kept between starts (BootVolumeCache.cpp) ----
// Members names the volume's images in order ("earlyloader,knobseed"). Maps the volume last kept
// for the image list's folder and these members at the volume's address when every input is as
// it was (its end in Used); false, with the range anonymous memory as before, otherwise.
bool MapCachedBootVolume(const std::string &ImageList, const std::string &Members, uint64_t &Used);
// Keeps the volume built at the volume's address (Used bytes, read from Inputs and the list).
void KeepBootVolume(const std::string &ImageList, const std::string &Members, const std::vector<std::string> &Inputs,
                    uint64_t Used);

// ---- SEC's PPIs (SecPpis.cpp) ----
// Builds SEC's list for the options into storage of this part; returns its first descriptor.
const EFI_PEI_PPI_DESCRIPTOR *BuildSecPpiList(const RunOptions &Options);

// ---- Ending a run (EarlyRun.cpp) ----
// Ends the running run with its record: returns to Run's caller, never here.
[[noreturn]] void EndRun(RunEnd End);
bool Running();
RunEnd &CurrentEnd();  // the record being filled (flags of the SEC PPIs)

}  // namespace testbed::pei::internal
