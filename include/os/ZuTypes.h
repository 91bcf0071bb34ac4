#ifndef ZU_OS_ZUTYPES_H
#define ZU_OS_ZUTYPES_H

#include <stdint.h>

#include "os/ZuExport.h"

typedef void* HANDLE;
typedef uint32_t Uint32;
typedef uint16_t Uint16;

// Calendar time: eight unsigned 16-bit fields, 16 bytes, stored raw inside binary forms.
typedef struct _ZuSystemTime {
  uint16_t wYear;
  uint16_t wMonth;
  uint16_t wDayOfWeek;
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
} ZuSystemTime;

#ifdef __cplusplus
static_assert(sizeof(ZuSystemTime) == 16, "ZuSystemTime is 16 bytes on every target");
#endif

// A time difference counted in days.
typedef double TIMESPAN;

#endif
