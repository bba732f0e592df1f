// apwaker's image: its entry, CpuMpPeimInit, and every member live in ApwakerLib, which the
// native tests link too.
