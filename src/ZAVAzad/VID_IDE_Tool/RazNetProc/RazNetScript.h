#ifndef ZU_MESCA_RAZNETPROC_RAZNETSCRIPT_H
#define ZU_MESCA_RAZNETPROC_RAZNETSCRIPT_H

// Reading the network script, free of I/O.

namespace raznetproc {

// Bytes of the script that are read.
const int kScriptReadBytes = 1024;

// The word after the first "gw" and the next space, up to a newline or space, cut to
// nSize - 1 characters and terminated. False when the text has no "gw" or no space after it,
// or nSize is below 1.
bool ScriptGateway(const char* szScript, char* szGateway, int nSize);

}  // namespace raznetproc

#endif
