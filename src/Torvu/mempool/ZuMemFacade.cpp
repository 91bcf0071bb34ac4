#include <stdlib.h>

#include "os/ZuMemPool.h"

// The global memory facade: a zero-filling allocation with a size cap. No process-wide
// pool exists behind it, so the pool settings and reports do nothing.

int zuMemInit(unsigned int, unsigned int, unsigned int) { return 0; }
void zuMemUnInit(void) {}

void* zuMemMalloc(unsigned int nWantSize, const char*, const char*) {
  if (nWantSize > ZU_MEM_MAX_ALLOC) return NULL;
  return calloc(1, nWantSize);
}

void zuMemFree(void* pBuf) { free(pBuf); }

void zuMemBeginPrintInfo(unsigned int) {}
void zuMemEndPrintInfo(void) {}
void zuMemBeginTestOverStep(unsigned int) {}
void zuMemEndTestOverStep(void) {}
void zuMemSetTatolSize(unsigned int) {}
void zuMemSetFreeSize(unsigned int) {}
void zuMemSetGrowSize(unsigned int) {}
