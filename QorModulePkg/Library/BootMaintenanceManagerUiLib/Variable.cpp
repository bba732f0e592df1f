// The boot maintenance manager's variable writers: what a commit of the form data writes.
#include "BootMaintenanceManager.h"
