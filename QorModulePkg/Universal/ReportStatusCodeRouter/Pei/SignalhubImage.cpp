// signalhub's image: its entry, GenericStatusCodePeiEntry, and every member live in
// ReportStatusCodeRouterPeiLib, which the native tests link too.
