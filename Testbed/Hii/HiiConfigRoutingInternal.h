// Configuration strings routed to the drivers' configuration-access protocols
// (HiiConfigAccessRouting.cpp), for the routing protocol's ExtractConfig, RouteConfig and
// ExportConfig. Host code.
#pragma once

#include "TestbedHii.h"

namespace testbed::hii {

// Each block to the driver its PATH names; the results joined by '&' in one buffer of State's
// allocator. EFI_NOT_FOUND when no driver answers a block (Progress at its "GUID=").
EFI_STATUS RouteExtractConfig(HiiState &State, const EFI_STRING Request, EFI_STRING *Progress, EFI_STRING *Results);
EFI_STATUS RouteRouteConfig(HiiState &State, const EFI_STRING Configuration, EFI_STRING *Progress);
// Every driver's whole configuration; EFI_NOT_FOUND when none answers.
EFI_STATUS RouteExportConfig(HiiState &State, EFI_STRING *Results);

}  // namespace testbed::hii
