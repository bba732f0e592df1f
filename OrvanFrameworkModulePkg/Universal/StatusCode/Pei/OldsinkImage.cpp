// oldsink's image: its entry, OldStatusCodePeiEntry, lives in OldStatusCodePeiLib, which the native
// tests link too; the workers are reportsink's (StatusCodeHandlerPeiLib).
