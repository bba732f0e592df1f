// A firmware file that stands for a native module: one raw section holding the module's marker
// (NativeModuleMarker), for the volumes the early-phase host and its tests build. Host code.
#pragma once

#include <Testbed/Pei.h>

#include "Volume.h"

#include <string>

namespace testbed::pei {

inline qor::fvbuild::File NativeModuleFile(const EFI_GUID &FileName, uint8_t Type, const std::string &Name) {
  qor::fvbuild::Section Marker;
  Marker.Kind = qor::fvbuild::SectionKind::Raw;
  Marker.Data = NativeModuleMarker(Name);
  qor::fvbuild::File File;
  File.Name = FileName;
  File.Type = Type;
  File.Sections.push_back(std::move(Marker));
  return File;
}

}  // namespace testbed::pei
