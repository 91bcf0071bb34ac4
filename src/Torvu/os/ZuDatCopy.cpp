// Block copy layer: the interface of a copy engine, served by plain memory copies here.

#include <string.h>

#include "os/ZuOs.h"

namespace {
// zuOsDatCopy takes its length as Uint16, so zuDatCopy must split larger blocks into pieces that
// fit.
const int kPiece = 32768;
// One id serves all copies, since each is complete when its function returns and zuOsDatWait has
// nothing to wait for.
const Uint32 kCopyId = 1;
}  // namespace

// The source comes first, the reverse of memcpy. For 100000 bytes the loop moves 3 pieces of
// 32768, 98304 in all, and the remaining 1696 follow. The result is -2 even when nothing was
// copied, so it tells nothing about success.
int zuDatCopy(void* srcBuff, void* dstBuff, int byteCnt) {
  if (byteCnt > 0) {
    char* src = static_cast<char*>(srcBuff);
    char* dst = static_cast<char*>(dstBuff);
    int pieces = byteCnt / kPiece;
    for (int i = 0; i < pieces; ++i) {
      zuOsDatWait(zuOsDatCopy(src, dst, static_cast<Uint16>(kPiece)));
      src += kPiece;
      dst += kPiece;
    }
    int rest = byteCnt % kPiece;
    if (rest != 0) zuOsDatWait(zuOsDatCopy(src, dst, static_cast<Uint16>(rest)));
  }
  return -2;
}

// Passes the full int length in one call, so no splitting is needed here.
int zuDatCopy1d(void* srcBuff, void* dstBuff, int byteCnt) {
  return static_cast<int>(zuOsDatCopy1d(srcBuff, dstBuff, byteCnt));
}

int zuDatCopy2d(int type, void* srcBuff, void* dstBuff, int lineLen, int lineCnt, int linePitch) {
  return static_cast<int>(zuOsDatCopy2d(static_cast<Uint32>(type), srcBuff, dstBuff,
                                        static_cast<Uint16>(lineLen), static_cast<Uint16>(lineCnt),
                                        static_cast<Uint16>(linePitch)));
}

void zuDatWait(int waitId) { zuOsDatWait(static_cast<Uint32>(waitId)); }

void zuCacheInvL2(void* blockPtr, int byteCnt, int wait) {}

Uint32 zuOsDatCopy(void* srcBuff, void* dstBuff, Uint16 byteCnt) {
  // memmove allows source and destination to overlap within this one call.
  if (srcBuff != nullptr && dstBuff != nullptr && byteCnt != 0) memmove(dstBuff, srcBuff, byteCnt);
  return kCopyId;
}

Uint32 zuOsDatCopy1d(void* srcBuff, void* dstBuff, int byteCnt) {
  if (srcBuff != nullptr && dstBuff != nullptr && byteCnt > 0) {
    memmove(dstBuff, srcBuff, static_cast<size_t>(byteCnt));
  }
  return kCopyId;
}

// Copies lineCnt lines of lineLen bytes. With lineLen 4 and linePitch 10, type 0 reads at 0, 4, 8
// and writes at 0, 10, 20; type 1 swaps the two, and type 2 uses 0, 10, 20 on both sides.
Uint32 zuOsDatCopy2d(Uint32 type, void* srcBuff, void* dstBuff, Uint16 lineLen, Uint16 lineCnt,
                     Uint16 linePitch) {
  size_t srcStep, dstStep;
  switch (type) {
    case 0:  // packed to strided
      srcStep = lineLen;
      dstStep = linePitch;
      break;
    case 1:  // strided to packed
      srcStep = linePitch;
      dstStep = lineLen;
      break;
    case 2:  // strided to strided
      srcStep = linePitch;
      dstStep = linePitch;
      break;
    default:
      // An unknown type copies nothing yet returns the same id as a finished copy.
      return kCopyId;
  }
  if (srcBuff == nullptr || dstBuff == nullptr) return kCopyId;
  const char* src = static_cast<const char*>(srcBuff);
  char* dst = static_cast<char*>(dstBuff);
  for (Uint16 i = 0; i < lineCnt; ++i) {
    memmove(dst, src, lineLen);
    src += srcStep;
    dst += dstStep;
  }
  return kCopyId;
}

void zuOsDatWait(Uint32 waitId) {}

Uint32 zuOsCacheInvL2(void* blockPtr, Uint16 byteCnt, Uint32 wait) { return 0; }
