#ifndef ZU_KNET_KNETLOG_H
#define ZU_KNET_KNETLOG_H

// The KNet log (file named by the option "knet_log"), the "./KNetconfig" reader and the
// copies of sent bodies under "./DataLog/".

#include <stddef.h>

#include "os/ZuExport.h"

// Writes one line to the KNet log: "[y-m-d hh:mm:ss] text".
void mylog(const char* szText);

// Reads a value of an INI-like file. Results: 0 found, 2 file not opened, 3 section not
// found, 4 key not found. The value is cut to nOutSize - 1 bytes and always terminated.
int GetConfigStringValue(const char* pInFileName, const char* pInSectionName,
                                const char* pInKeyName, char* pOutKeyValue, size_t nOutSize);
// Reads a decimal or 0x-hexadecimal integer (at most 15 characters of value); the output is
// left unchanged when the lookup fails.
int GetConfigIntValue(const char* pInFileName, const char* pInSectionName,
                             const char* pInKeyName, int* pOutKeyValue);

namespace zuknet {
// "IsSaveSendData" of section "Config1" in "./KNetconfig" is 1.
int IsSaveData();
// Writes a copy of a sent body under "./DataLog/"; 0 when it could not be written.
int SaveSendData(unsigned int s, const char* pData, unsigned long nLen);
}  // namespace zuknet

#endif
