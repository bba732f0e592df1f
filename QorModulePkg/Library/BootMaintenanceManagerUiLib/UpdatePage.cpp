// The boot maintenance pages made at run time: the frame every page gets and each page's
// questions between its two labels.
#include "BootMaintenanceManager.h"
