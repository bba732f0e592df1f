// phaselift's image: its entry, DxeLoaderEntry, and every member live in DxeIplLib, which the
// native tests link too.
