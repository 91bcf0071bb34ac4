#ifndef ZU_MESCA_COMMONSDK_RAZCONFIGFILE_H
#define ZU_MESCA_COMMONSDK_RAZCONFIGFILE_H

// "config.xml" is edited by several parts of the SDK (networks, log routing): every read-edit-
// save of the file runs under the one process-wide lock, and a save never leaves a partly
// written file behind.

#include <mutex>

#include "xml/ZuXmlApi.h"

#define RAZ_CONFIG_FILE "config.xml"

// The lock held around every load-edit-save of the configuration file (recursive).
std::recursive_mutex& RazConfigFileMutex();
// Writes the document to a temporary file beside path (".~zu.<pid>.<n>", the next free number,
// locked while written) and renames it over path; the temporaries that killed saves left beside
// it go first (those of ended processes and of this one at once, another live process's once
// ten minutes old), so no number of them makes the save fail.
bool RazConfigSaveXml(HXML xml, const char* path);

#endif
