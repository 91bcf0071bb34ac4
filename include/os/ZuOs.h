#ifndef ZU_OS_ZUOS_H
#define ZU_OS_ZUOS_H

// Operating-system layer of libtorvu: version query, diagnostic text sink, small system
// queries and control, GBK / UTF-8 / wide character conversion, the block copy layer, the
// compression interface and the platform calls that answer fixed results on this platform.

#include <stdarg.h>
#include <stddef.h>
#include <wchar.h>

#include "os/ZuErr.h"
#include "os/ZuExport.h"
#include "os/ZuTypes.h"

// Process-wide diagnostic sink: receives the section and the finished text of zuTextOut.
typedef void (*ZuTextOutCallback)(const char* section, const char* text);

// Memory block of the compression interface. ulMemLen is an in-memory size only; it is never
// written to a file or the wire.
typedef struct ZipData {
  unsigned char* pZipData;
  unsigned long ulMemLen;
} ZipData, ZIPDATA, *PZIPDATA;

ZU_BEGIN_C

// "1.3.8.2461" and its terminator, bounded by nLen like snprintf; nothing for a null buffer
// or nLen <= 0.
ZU_API void GetVersion(char* szVerInfo, int nLen);

// Formats like printf and hands (szSection, text) to the registered sink on the calling
// thread; without a sink the text is discarded. ZU_ErrSuccess; ZU_ErrUnknow when the format
// is rejected or memory for the text cannot be had; ZU_ErrParamerErr for a null format.
ZU_API ZuErr zuTextOut(const char* szSection, const char* szFormat, ...)
    __attribute__((format(printf, 2, 3)));
// zuTextOut with an argument list (the list is left for the caller to va_end).
ZU_API ZuErr zuTextOutV(const char* szSection, const char* szFormat, va_list args)
    __attribute__((format(printf, 2, 0)));
// Replaces the sink; null removes it. Always ZU_ErrSuccess.
ZU_API ZuErr zuRegTextOut(ZuTextOutCallback pCB);

// strncpy of at most nSize bytes, then szDest[nSize-1] = 0. ZU_ErrParamerErr for a null
// pointer or nSize 0.
ZU_API ZuErr zuStrncpy(char* szDest, const char* szSrc, unsigned int nSize);

// Sleeps unMS milliseconds (resumed after signals).
ZU_API ZuErr zuSleep(unsigned int unMS);

// Processor load in percent over a 100 ms sample of "/proc/stat". ZU_ErrOpenFileFailed when
// the file cannot be opened, ZU_ErrUnknow when a sample is unreadable, ZU_ErrParamerErr for
// a null pointer.
ZU_API ZuErr zuGetCpuUsageRate(long* pCurUsage);
// Memory load in percent from "/proc/meminfo" (MemTotal, MemFree, Buffers, Cached).
// ZU_ErrUnknow when the file cannot be read or holds no total. A null pointer aborts.
ZU_API ZuErr zuGetMemUsageRate(long* pMemUsage);
// Runs "reboot"; ZU_ErrUnknow when the shell cannot be run.
ZU_API ZuErr zuRestartSystem(void);
// Ends the process with exit status 0.
ZU_API void zuKillCurrentProcess(void) __attribute__((noreturn));

// Fixed results on this platform.
ZU_API HANDLE zuGetCurrentThreadHandle(void);                // NULL
ZU_API void* zuMalloc(int nSize, int nStep);                 // NULL, allocates nothing
ZU_API ZuErr zuGetDeviceId(char* DeviceID);                  // ZU_ErrUnknow
ZU_API ZuErr zuGetHardwareVersion(char* szValue);            // ZU_ErrUnknow
ZU_API ZuErr zuReadCurTemperature(float* pCurTptr);          // ZU_ErrUnknow
ZU_API ZuErr zuWDOpen(unsigned int nFeedPrd);                // ZU_ErrVersionNotSupport
ZU_API ZuErr zuWDFeed(void);                                 // ZU_ErrVersionNotSupport
ZU_API ZuErr zuWDClose(void);                                // ZU_ErrVersionNotSupport

// Wide characters (wchar_t, 4 bytes) to GBK and back. in_len is the input size and out_max
// the output space, both in bytes. 0 when the whole input was converted, the iconv errno
// (E2BIG, EILSEQ, EINVAL) when the conversion stopped, -1 when no converter could be opened.
// No terminator is added. Aborts when out_max < in_len or a pointer is null.
ZU_API int zuUnicodeToGbk(const wchar_t* in, int in_len, char* out, int out_max);
ZU_API int zuGbkToUnicode(const char* in, int in_len, wchar_t* out, int out_max);

// UTF-8 to GBK and back, as far as input and output space allow (stops at an invalid or
// incomplete sequence). Afterwards *inlen = bytes consumed and *outlen = bytes written;
// returns the bytes written. No terminator is added.
ZU_API int zuUTF8ToGBK(const unsigned char* in, int* inlen, unsigned char* out, int* outlen);
ZU_API int zuGBKToUTF8(const unsigned char* in, int* inlen, unsigned char* out, int* outlen);

// Block copy layer: a copy engine interface, on this platform a plain memory copy.
// zuDatCopy copies in pieces of 32,768 bytes and returns -2; a count <= 0 copies nothing.
ZU_API int zuDatCopy(void* srcBuff, void* dstBuff, int byteCnt);
ZU_API int zuDatCopy1d(void* srcBuff, void* dstBuff, int byteCnt);
ZU_API int zuDatCopy2d(int type, void* srcBuff, void* dstBuff, int lineLen, int lineCnt,
                       int linePitch);
ZU_API void zuDatWait(int waitId);
ZU_API void zuCacheInvL2(void* blockPtr, int byteCnt, int wait);

ZU_API Uint32 zuOsDatCopy(void* srcBuff, void* dstBuff, Uint16 byteCnt);
ZU_API Uint32 zuOsDatCopy1d(void* srcBuff, void* dstBuff, int byteCnt);
// Type 0 packed to strided, 1 strided to packed, 2 strided to strided; others copy nothing.
ZU_API Uint32 zuOsDatCopy2d(Uint32 type, void* srcBuff, void* dstBuff, Uint16 lineLen,
                            Uint16 lineCnt, Uint16 linePitch);
ZU_API void zuOsDatWait(Uint32 waitId);
ZU_API Uint32 zuOsCacheInvL2(void* blockPtr, Uint16 byteCnt, Uint32 wait);

// Compression interface: present for callers, compresses nothing on this platform.
ZU_API void* zuZipCreate(void);
ZU_API void zuZipDestory(void* handle);
ZU_API bool szZipCompressFile(void* handle, char* DesFile, char* SrcFile, int nFlags);
ZU_API bool szZipUncompressFile(void* handle, char* DesFile, char* SrcFile);
ZU_API bool szZipCompressMem(void* handle, unsigned char* pData, PZIPDATA pZipInfo,
                             unsigned long ulMemLen, int nFlags);
#ifdef __cplusplus
ZU_API bool szZipUncompressMem(void* handle, const ZIPDATA& zipdata, unsigned char* pData);
#endif

ZU_END_C

#ifdef __cplusplus
// The compression class behind the zuZip / szZip functions.
class ZU_API CZUZipTool {
 public:
  bool compressfile(char* DesFile, char* SrcFile, int nFlags);  // false, touches no file
  bool uncompressfile(char* DesFile, char* SrcFile);            // true, nothing done
  bool compressmem(unsigned char* pData, PZIPDATA pZipInfo, unsigned long ulMemLen,
                   int nFlags);                                  // true, pZipInfo untouched
  bool uncompressmem(const ZIPDATA& zipdata, unsigned char* pData);  // true, pData untouched
};
#endif

#endif
