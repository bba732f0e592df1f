// The image checker: the properties every PE32+ image of the project must have.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qor::imagecheck {

// Image kinds as the build's manifests name them.
// application: subsystem 10; dxe_driver, uefi_driver, peim, pei_core: 11; runtime_driver: 12.
int SubsystemOfKind(const std::string &kind);  // -1 for an unknown kind

// Every problem found in the image bytes; empty when the image passes.
std::vector<std::string> CheckImage(const std::vector<uint8_t> &bytes, const std::string &kind);

}  // namespace qor::imagecheck
