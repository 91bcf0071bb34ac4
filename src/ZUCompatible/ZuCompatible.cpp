// Older names of the libtorvu interface: one forwarding function per row of the table.

#include "compat/ZuCompatible.h"

#include <stdarg.h>

#include <type_traits>

// Comparing the two pointer types stops the build when either signature changes, instead of
// letting an argument convert silently. The args of a row must name its params in the callee's
// order.
#define ZU_COMPAT_DEFINE(oldName, current, result, params, args) \
  static_assert(std::is_same<decltype(&oldName), decltype(&current)>::value, #oldName " drifted from " #current); \
  result oldName params { return current args; }
ZU_COMPAT_FORWARDS(ZU_COMPAT_DEFINE)
#undef ZU_COMPAT_DEFINE

int dotprod(const unsigned char* a, const char* b, unsigned int N) {
  return zuDotProd(reinterpret_cast<const short*>(a), reinterpret_cast<const short*>(b), N);
}

void vecadd6(short* sums, unsigned char* in1, unsigned char* in2, unsigned int N) {
  zuVecAdd6(sums, reinterpret_cast<short*>(in1), reinterpret_cast<const short*>(in2), N);
}

// Real functions, not symbol aliases: the int counts are narrowed here, where the callee's
// declaration expects it.
int CACHE_invL2(void* blockPtr, int byteCnt, int wait) {
  // The cast to Uint16 keeps the low 16 bits: a byteCnt of 65536 would arrive as 0.
  return static_cast<int>(zuOsCacheInvL2(blockPtr, static_cast<Uint16>(byteCnt), static_cast<Uint32>(wait)));
}

int DAT_copy(void* srcBuff, void* dstBuff, int byteCnt) {
  return static_cast<int>(zuOsDatCopy(srcBuff, dstBuff, static_cast<Uint16>(byteCnt)));
}

int DAT_copy1d(void* srcBuff, void* dstBuff, int byteCnt) {
  // Here the count goes on as a full int, unlike in DAT_copy.
  return static_cast<int>(zuOsDatCopy1d(srcBuff, dstBuff, byteCnt));
}

int DAT_copy2d(int type, void* srcBuff, void* dstBuff, int lineLen, int lineCnt, int linePitch) {
  return static_cast<int>(zuOsDatCopy2d(static_cast<Uint32>(type), srcBuff, dstBuff, static_cast<Uint16>(lineLen),
                                        static_cast<Uint16>(lineCnt), static_cast<Uint16>(linePitch)));
}

// Variable arguments cannot be forwarded by the macro above, so they go on as a va_list.
ZuErr ZuTextOut(const char* szSection, const char* szFormat, ...) {
  va_list args;
  va_start(args, szFormat);
  ZuErr r = zuTextOutV(szSection, szFormat, args);
  va_end(args);
  return r;
}

void* CreatePathMonitor(void* pProcessor) {
  // The cast from void* adjusts nothing: the caller must have converted its object to
  // IRecordProcessor* first.
  return zuCreatePathMonitor(static_cast<IRecordProcessor*>(pProcessor));
}

void DestroyPathMonitor(void* pMonitor) {
  zuDestroyPathMonitor(static_cast<IRecordPathMonitor*>(pMonitor));
}
