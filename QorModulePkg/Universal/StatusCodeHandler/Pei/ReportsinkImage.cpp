// reportsink's image: its entry, StatusCodeHandlerPeiEntry, and the workers live in
// StatusCodeHandlerPeiLib, which the native tests (and oldsink) link too.
