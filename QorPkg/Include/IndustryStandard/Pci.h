// Every PCI definition: conventional configuration space and the PCI Express additions.
#pragma once

#include <IndustryStandard/Pci22.h>
#include <IndustryStandard/PciExpress21.h>
