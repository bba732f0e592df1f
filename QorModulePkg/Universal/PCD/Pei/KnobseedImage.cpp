// knobseed's image: its entry, PcdPeimInit, and every member live in PcdPeimLib, which the
// native tests link too.
