#ifndef ZU_OS_ZUVERSION_H
#define ZU_OS_ZUVERSION_H

// Version of the family. Every library with a version query answers the same text,
// "1.3.8.2461", through an unmangled GetVersion(char* szVerInfo, int nLen) built on
// zuFormatVersion below.

#include <stdio.h>

#define ZU_VERSION_TEXT "1.3.8"
#define ZU_VERSION_BUILD 2461

// Writes "1.3.8.2461" and its terminator into szVerInfo, bounded by nLen like snprintf.
// A null buffer or a length <= 0 writes nothing.
static inline void zuFormatVersion(char* szVerInfo, int nLen) {
  if (szVerInfo == NULL || nLen <= 0) return;
  snprintf(szVerInfo, (size_t)nLen, "%s.%d%c", ZU_VERSION_TEXT, ZU_VERSION_BUILD, '\0');
}

#endif
