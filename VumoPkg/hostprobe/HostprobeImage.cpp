// hostprobe's image: its entry, PlatformEarlyInit, and every step live in PlatformPeiLib, which
// the native tests link too.
