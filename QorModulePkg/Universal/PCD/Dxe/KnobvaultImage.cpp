// knobvault's image: its entry, PcdDxeInit, and every member live in PcdDxeLib, which the native
// tests link too.
