#include "os/ZuOs.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <string>

#include "os/ZuAssert.h"
#include "os/ZuSeams.h"
#include "os/ZuVersion.h"

namespace {
std::atomic<ZuTextOutCallback> g_textSink{nullptr};

// One "cpu" line of /proc/stat: user, nice, system, idle, iowait, irq, softirq.
struct CpuSample {
  unsigned long long v[7];
};

// Reads the first line of the file; ZU_ErrOpenFileFailed when it cannot be opened,
// ZU_ErrUnknow when the line holds fewer than four counters.
ZuErr ReadCpuSample(const std::string& path, CpuSample* sample) {
  FILE* fp = fopen(path.c_str(), "r");
  if (fp == nullptr) return ZU_ErrOpenFileFailed;
  char line[512];
  int n = 0;
  memset(sample, 0, sizeof(*sample));
  if (fgets(line, sizeof(line), fp) != nullptr) {
    unsigned long long* v = sample->v;
    n = sscanf(line, "cpu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3], &v[4],
               &v[5], &v[6]);
  }
  fclose(fp);
  return n >= 4 ? ZU_ErrSuccess : ZU_ErrUnknow;
}
}  // namespace

void GetVersion(char* szVerInfo, int nLen) { zuFormatVersion(szVerInfo, nLen); }

ZuErr zuTextOutV(const char* szSection, const char* szFormat, va_list args) {
  if (szFormat == nullptr) return ZU_ErrParamerErr;
  char small[256];
  va_list ap;
  va_copy(ap, args);
  int len = vsnprintf(small, sizeof(small), szFormat, ap);
  va_end(ap);
  if (len < 0) return ZU_ErrUnknow;  // the formatter rejected the format

  char* text = small;
  char* heap = nullptr;
  if (static_cast<size_t>(len) >= sizeof(small)) {
    heap = static_cast<char*>(malloc(static_cast<size_t>(len) + 1));
    if (heap == nullptr) return ZU_ErrUnknow;
    va_copy(ap, args);
    int again = vsnprintf(heap, static_cast<size_t>(len) + 1, szFormat, ap);
    va_end(ap);
    if (again < 0) {
      free(heap);
      return ZU_ErrUnknow;
    }
    text = heap;
  }
  ZuTextOutCallback sink = g_textSink.load(std::memory_order_acquire);
  if (sink != nullptr) sink(szSection, text);
  free(heap);
  return ZU_ErrSuccess;
}

ZuErr zuTextOut(const char* szSection, const char* szFormat, ...) {
  va_list args;
  va_start(args, szFormat);
  ZuErr err = zuTextOutV(szSection, szFormat, args);
  va_end(args);
  return err;
}

ZuErr zuRegTextOut(ZuTextOutCallback pCB) {
  g_textSink.store(pCB, std::memory_order_release);
  return ZU_ErrSuccess;
}

ZuErr zuStrncpy(char* szDest, const char* szSrc, unsigned int nSize) {
  if (szDest == nullptr || szSrc == nullptr || nSize == 0) return ZU_ErrParamerErr;
  strncpy(szDest, szSrc, nSize);
  szDest[nSize - 1] = '\0';
  return ZU_ErrSuccess;
}

ZuErr zuSleep(unsigned int unMS) {
  struct timespec req;
  req.tv_sec = static_cast<time_t>(unMS / 1000u);
  req.tv_nsec = static_cast<long>(unMS % 1000u) * 1000000L;
  struct timespec rem;
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
  return ZU_ErrSuccess;
}

ZuErr zuGetCpuUsageRate(long* pCurUsage) {
  if (pCurUsage == nullptr) return ZU_ErrParamerErr;
  // The aggregate "cpu" line already covers every processor: its share needs no division by
  // the processor count.
  const std::string path = zuRootPath("/proc/stat");
  CpuSample first, second;
  ZuErr err = ReadCpuSample(path, &first);
  if (err != ZU_ErrSuccess) return err;
  zuSleep(100);
  err = ReadCpuSample(path, &second);
  if (err != ZU_ErrSuccess) return err;

  // Differences and their sum wrap like the counters; read as signed afterwards.
  unsigned long long sum = 0;
  for (int i = 0; i < 7; ++i) sum += second.v[i] - first.v[i];
  long long total = static_cast<long long>(sum);
  if (total <= 0) total = 1;
  long long idle = static_cast<long long>(second.v[3] - first.v[3]);
  double idleShare = static_cast<double>(idle) * (100.0 / static_cast<double>(total));
  // Counters that run backwards (iowait may) must not give a load outside 0..100; the share
  // is bounded before it is cut to an integer.
  long usage = 0;
  if (idleShare <= 0.0) {
    usage = 100;
  } else if (idleShare < 100.0) {
    usage = 100 - static_cast<long>(idleShare);
  }
  *pCurUsage = usage;
  return ZU_ErrSuccess;
}

ZuErr zuGetMemUsageRate(long* pMemUsage) {
  ZU_ASSERT_TEXT(pMemUsage != nullptr, "pMemUsage != __null");
  FILE* fp = fopen(zuRootPath("/proc/meminfo").c_str(), "r");
  if (fp == nullptr) return ZU_ErrUnknow;
  // Values are taken by label: newer kernels put MemAvailable among the first lines.
  // Single precision, as the percentage has always been computed: the same input gives the
  // same figure as before.
  float total = 0, memFree = 0, buffers = 0, cached = 0;
  bool haveTotal = false, haveFree = false;
  char line[256];
  while (fgets(line, sizeof(line), fp) != nullptr) {
    char label[64];
    float value = 0;
    if (sscanf(line, "%63[^:]: %f", label, &value) != 2) continue;
    if (strcmp(label, "MemTotal") == 0) {
      total = value;
      haveTotal = true;
    } else if (strcmp(label, "MemFree") == 0) {
      memFree = value;
      haveFree = true;
    } else if (strcmp(label, "Buffers") == 0) {
      buffers = value;
    } else if (strcmp(label, "Cached") == 0) {
      cached = value;
    }
  }
  fclose(fp);
  if (!haveTotal || !haveFree || !(total > 0) || !isfinite(total)) return ZU_ErrUnknow;
  float percent = (total - memFree - buffers - cached) / total * 100.0f;
  // Kept within 0..100 before the conversion (a file may hold "nan" or "inf").
  long usage = 0;
  if (percent >= 100.0f) {
    usage = 100;
  } else if (percent > 0.0f) {
    usage = static_cast<long>(percent);
  }
  *pMemUsage = usage;
  return ZU_ErrSuccess;
}

ZuErr zuRestartSystem(void) {
  return zuRunSystem("reboot") == -1 ? ZU_ErrUnknow : ZU_ErrSuccess;
}

void zuKillCurrentProcess(void) { exit(0); }

HANDLE zuGetCurrentThreadHandle(void) { return nullptr; }

void* zuMalloc(int nSize, int nStep) { return nullptr; }

ZuErr zuGetDeviceId(char* DeviceID) { return ZU_ErrUnknow; }

ZuErr zuGetHardwareVersion(char* szValue) { return ZU_ErrUnknow; }

ZuErr zuReadCurTemperature(float* pCurTptr) { return ZU_ErrUnknow; }

ZuErr zuWDOpen(unsigned int nFeedPrd) { return ZU_ErrVersionNotSupport; }

ZuErr zuWDFeed(void) { return ZU_ErrVersionNotSupport; }

ZuErr zuWDClose(void) { return ZU_ErrVersionNotSupport; }
