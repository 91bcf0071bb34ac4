// Record cleaner service: the process-wide instance and the plain functions.

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "file/ZuFile.h"
#include "file/ZuFileDel.h"
#include "file/cleaner/ZuRecordCleaner.h"
#include "os/ZuOs.h"
#include "time/ZuTime.h"

namespace {

// Keeps one record cleaner for the whole process and offers it through plain functions. GetInst
// builds the manager once, and the functions forward to its worker, which holds the monitored
// paths and runs the passes. The log writer is optional and is attached by
// zuFileDelInitLogFileInfo.
const char kBannerLine[] = "***************************************************";
const char kBannerName[] = "****************VOdizArizir************************";

}  // namespace

// ---- Process-wide instance ----

CFileDelManager& CFileDelManager::GetInst() {
  static CFileDelManager inst;
  return inst;
}

CFileDelManager::~CFileDelManager() {
  m_worker.Stop();  // a pass may still log: end it before the writer goes
  delete m_pLogger;
  m_pLogger = nullptr;
}

void CFileDelManager::InitWorkerLoger(const char* folder, const char* name) {
  printf("%s\n%s\n%s\n%s\n%s\n", kBannerLine, kBannerLine, kBannerName, kBannerLine, kBannerLine);
  fflush(stdout);
  // The banner is printed on each call, but the first writer stays: a later folder or name is
  // ignored.
  if (m_pLogger) return;
  CCFileDleLogger* logger = new CCFileDleLogger;
  logger->SetLogPath(folder);
  logger->SetCaption(name);
  // Handed over only after path and caption are set, because a running pass may log at once.
  m_pLogger = logger;
  m_worker.InitLogger(m_pLogger);
}

// ---- Plain functions ----

namespace {
// Built when the library loads.
CFileDelManager& g_fileDelManager = CFileDelManager::GetInst();
}  // namespace

// Only the first call takes effect.
void zuFileDelInit(int nPeriodMS, bool bRunOnce) { g_fileDelManager.Worker().Init(nPeriodMS, bRunOnce); }

void zuFileDelInitLogFileInfo(const char* szLogDir, const char* szLogName) {
  if (!szLogDir || !szLogName) return;
  g_fileDelManager.InitWorkerLoger(szLogDir, szLogName);
}

// Adding a path again replaces its limits.
void zuFileDelAddPath(const char* szPath, int nMaxReservedDays, int nMaxReservedDiskSpaceMBs) {
  if (!szPath) return;
  g_fileDelManager.Worker().AddPath(szPath, nMaxReservedDays, nMaxReservedDiskSpaceMBs);
}

void zuFileDelRemovePath(const char* szPath) {
  if (!szPath) return;
  g_fileDelManager.Worker().RemovePath(szPath);
}

void zuFileDelRemoveAllPath(void) { g_fileDelManager.Worker().RemoveAllPath(); }

void zuFileDelStart(void) { g_fileDelManager.Worker().Start(); }

// Start can be called again afterwards.
void zuFileDelStop(void) { g_fileDelManager.Worker().Stop(); }
