#include "network/knet_linux/KNetDeps.h"

#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

namespace zuknet {

// Interim reader of "qorv_opt.ini" ([setting] knet_log=...), replaced by the options file
// layer once that is in the library.
std::string LogOptionPath() {
  FILE* fp = fopen("qorv_opt.ini", "r");
  if (fp == nullptr) return std::string();
  char line[1100];
  bool inSetting = false;
  std::string value;
  while (fgets(line, sizeof(line), fp)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) continue;
    s = s.substr(b);
    if (s[0] == '[') {
      size_t e = s.find(']');
      inSetting = e != std::string::npos && s.substr(1, e - 1) == "setting";
      continue;
    }
    if (!inSetting) continue;
    size_t eq = s.find('=');
    if (eq == std::string::npos) continue;
    std::string key = s.substr(0, eq);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    if (key != "knet_log") continue;
    std::string v = s.substr(eq + 1);
    size_t vb = v.find_first_not_of(" \t");
    v = vb == std::string::npos ? std::string() : v.substr(vb);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
    if (v.size() > 1023) v.resize(1023);
    value = v;
    break;
  }
  fclose(fp);
  return value;
}

void LocalTime(ZuSystemTime* pTime) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tmv;
  time_t t = tv.tv_sec;
  localtime_r(&t, &tmv);
  pTime->wYear = static_cast<uint16_t>(tmv.tm_year + 1900);
  pTime->wMonth = static_cast<uint16_t>(tmv.tm_mon + 1);
  pTime->wDayOfWeek = static_cast<uint16_t>(tmv.tm_wday);
  pTime->wDay = static_cast<uint16_t>(tmv.tm_mday);
  pTime->wHour = static_cast<uint16_t>(tmv.tm_hour);
  pTime->wMinute = static_cast<uint16_t>(tmv.tm_min);
  pTime->wSecond = static_cast<uint16_t>(tmv.tm_sec);
  pTime->wMilliseconds = static_cast<uint16_t>(tv.tv_usec / 1000);
}

uint64_t MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace zuknet
