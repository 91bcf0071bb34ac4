/*
 * Routes log lines by level to day-folder files, to connected peers and to the screen, sends
 * alarms to peers, and removes old day folders from a background thread. AddLog formats a line
 * once and looks up its route in m_mapLogType, which RefreshConfig fills from the configuration
 * file. Lines arriving from peers enter through OnCommand and go to the registered callbacks.
 * m_mutex guards routes and callbacks, while m_mutexFile covers writing, rotation and removal of
 * files. Init has to come before Start, and UnInit takes things down in the reverse order.
 */
#include "RAD_Izovid/IVELogger.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <vector>

#include "VID_IDE_Tool/CommonSDK/RazConfigFile.h"
#include "VID_IDE_Tool/CommonSDK/RazObjText.h"
#include "ZuInternal.h"
#include "file/ZuFile.h"
#include "network/ZuHostNet.h"
#include "raz/RazToolConfig.h"
#include "time/ZuTime.h"
#include "types/CommonObj.h"
#include "xml/ZuXmlApi.h"

namespace RAD_IZOVID {

namespace {

const char kAddLog[] = "RAD_IZOVID_COMMAND_ADDLOG";
const char kAddAlarm[] = "RAD_IZOVID_COMMAND_ADDALARM";
const char kRiseAlarm[] = "RAD_IZOVID_COMMAND_RISEALARM";
const char kCancelAlarm[] = "RAD_IZOVID_COMMAND_CANCELALARM";
// Formatted text is cut to 2047 bytes plus its NUL by vsnprintf.
const size_t kContentSize = 2048;
// Applies to sections sent to peers; the file and the screen get the full section.
const size_t kSectionMax = 127;
const size_t kPathSize = 256;
const long long kRefreshMs = 299 * 1000LL;
// 3000 passes of 20000 microseconds put about 60 seconds between folder checks, while the short
// sleep lets Stop be noticed within roughly 20 ms.
const int kCheckPasses = 3000;
const int kPassMicros = 20000;

// Lets unique_ptr own a handle, so each early return in the senders below still destroys the
// object.
struct ObjDeleter {
  void operator()(void* obj) const { DestroyCommonObj(obj); }
};
using ObjPtr = std::unique_ptr<void, ObjDeleter>;

// An empty pointer means creation failed; callers test it before adding keys.
ObjPtr NewObj() {
  HCommonObj obj = nullptr;
  if (CreateCommonObj(&obj) != ZU_ErrSuccess) return ObjPtr();
  return ObjPtr(obj);
}

void AddInt(HCommonObj obj, const char* key, int v) { AddKeyValue(obj, key, DC_TYPE_INT, &v, 1); }

// Takes the clock when the object is built, so a sent time can differ slightly from the one AddLog
// writes to file and screen.
void AddTime(HCommonObj obj, const char* key) {
  ZuSystemTime st;
  zuGetLocalTime(&st);
  AddKeyValue(obj, key, DC_TYPE_TIME, &st, 1);
}

// Counts bytes, not characters, and turns null into an empty string.
std::string Cut(const char* text, size_t max) {
  std::string s = text != nullptr ? text : "";
  if (s.size() > max) s.resize(max);
  return s;
}

// stat follows links, so a link to a directory counts as one.
bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat looks at the name itself, so a link whose target is gone still counts as taken when a
// rotation name is sought.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Levels outside the five known ones share one file.
const char* LevelFile(int level) {
  switch (level) {
    case LOGLEVEL_DEBUG: return "debug.log";
    case LOGLEVEL_INFO: return "info.log";
    case LOGLEVEL_WARNING: return "warning.log";
    case LOGLEVEL_ERROR: return "error.log";
    case LOGLEVEL_FATAL: return "fatal.log";
    default: return "else_type.log";
  }
}

// Debug and unknown levels get no colour; PrintLine sends the reset sequence regardless.
const char* LevelColour(int level) {
  switch (level) {
    case LOGLEVEL_FATAL: return "\33[1;31m";
    case LOGLEVEL_ERROR: return "\33[31m";
    case LOGLEVEL_WARNING: return "\33[33m";
    case LOGLEVEL_INFO: return "\33[32m";
    default: return "";
  }
}

// Accepts a null document, so callers can pass the result of zuXmlCreateXml straight in.
bool LoadConfig(HXML xml) {
  return xml != nullptr && access(RAZ_CONFIG_FILE, F_OK) == 0 &&
         zuXmlLoadFromFile(xml, RAZ_CONFIG_FILE);
}

// The LOG records of a loaded document with their elements; one record buffer for the whole
// pass, so a record without IS_LOGTOSCREEN keeps the screen flag of the one before it.
void ReadLogRecords(HXML xml, std::vector<_tagToolConfigLogInfo>* records,
                    std::vector<ZUZUNodePtr>* nodes) {
  ZUZUNodePtr root = zuXmlGetRootNode(xml);
  if (root == nullptr) return;
  _tagToolConfigLogInfo info;
  for (ZUZUNodePtr c = zuXmlGetFirstChildNode(xml, root); c != nullptr;
       c = zuXmlGetNextSiblingNode(xml, c)) {
    if (!zuXmlIsDomElement(xml, c)) continue;
    // A child that does not read as a log record is passed over and the walk goes on.
    if (Tool_ConfigGetLogStruct(xml, c, &info) != ZU_ErrSuccess) continue;
    records->push_back(info);
    // Pushed in the same step as its record, so nodes[i] belongs to records[i]; SetLogType removes
    // elements by that index.
    if (nodes != nullptr) nodes->push_back(c);
  }
}

using zu::internal::NowMs;

}  // namespace

// Only stores settings; mutexes and the command registration wait for Init. The -1 refresh time
// makes the first AddLog reload the configuration.
CIVELogger::CIVELogger(HANDLE_VID_IDE_SDK hNetSdk, int nMaxFolderDays, int nMaxFileSize,
                       const char* szFilePath)
    : m_enStatus(STATUS_UNINIT),
      m_mutex(nullptr),
      m_hNetSdk(hNetSdk),
      m_nMaxFolderNum(nMaxFolderDays),
      m_nMaxFileSize(nMaxFileSize),
      m_strFilePath(szFilePath != nullptr ? szFilePath : "."),
      m_msLastRefreshConfig(-1),
      m_mutexFile(nullptr),
      m_thrCheck(nullptr),
      m_bRunning(false),
      m_bPrintScreen(false),
      m_bRegistered(false) {
  // A null or empty path means the current directory. One trailing separator is dropped, so
  // "logs/" becomes "logs", but a lone "/" is kept.
  if (m_strFilePath.empty()) m_strFilePath = ".";
  char last = m_strFilePath.back();
  if ((last == '/' || last == '\\') && m_strFilePath.size() > 1) m_strFilePath.pop_back();
}

CIVELogger::~CIVELogger() { UnInit(); }

// The mutexes come before the registration because OnCommand can run on another thread as soon as
// it is registered, and it locks m_mutex. A failed step undoes the earlier ones, so Init can be
// tried again. A second call on an initialised logger changes nothing.
ZuErr CIVELogger::Init() {
  if (m_enStatus != STATUS_UNINIT) return ZU_ErrSuccess;
  m_mutex = zuCreateMutex();
  m_mutexFile = zuCreateMutex();
  if (m_mutex == nullptr || m_mutexFile == nullptr) {
    if (m_mutex != nullptr) zuDestroyMutex(m_mutex);
    if (m_mutexFile != nullptr) zuDestroyMutex(m_mutexFile);
    m_mutex = m_mutexFile = nullptr;
    return ZU_ErrCreateFailed;
  }
  ZuErr err = NET_RegisterPortCommandCB(m_hNetSdk, 0, kAddLog, OnCommand, this);
  if (err != ZU_ErrSuccess) {
    zuDestroyMutex(m_mutex);
    zuDestroyMutex(m_mutexFile);
    m_mutex = m_mutexFile = nullptr;
    return err;
  }
  m_bRegistered = true;
  {
    CZUAutoMutex guard(m_mutex);
    // The flags stand for file, network and screen, in that order. Debug goes nowhere by default,
    // info and warning to file, error and fatal to file and peers.
    m_mapLogType[LOGLEVEL_DEBUG] = {false, false, false};
    m_mapLogType[LOGLEVEL_INFO] = {true, false, false};
    m_mapLogType[LOGLEVEL_WARNING] = {true, false, false};
    m_mapLogType[LOGLEVEL_ERROR] = {true, true, false};
    m_mapLogType[LOGLEVEL_FATAL] = {true, true, false};
  }
  // Runs after the defaults because it replaces just the levels the configuration names.
  RefreshConfig();
  m_enStatus = STATUS_INIT;
  return ZU_ErrSuccess;
}

ZuErr CIVELogger::Start() {
  if (m_enStatus == STATUS_UNINIT) return ZU_UnInit;
  if (m_enStatus == STATUS_START) return ZU_ErrSuccess;
  m_enStatus = STATUS_START;
  // Must be set before the thread begins, or CheckFolder could see false and end at once.
  m_bRunning = true;
  m_thrCheck = zuThreadBegin(CheckFolder, this, 0);
  // Puts the earlier state back, so Start can be called again.
  if (m_thrCheck == nullptr) {
    m_bRunning = false;
    m_enStatus = STATUS_INIT;
    return ZU_ErrCreateFailed;
  }
  return ZU_ErrSuccess;
}

// Clears the flag first, then waits for the pass in progress to end. It must not be called from
// the check thread, which would wait for itself.
void CIVELogger::Stop() {
  if (m_enStatus != STATUS_START) return;
  m_bRunning = false;
  // Waited for without limit: a pass forced to stop inside a removal would keep m_mutexFile.
  if (m_thrCheck != nullptr) zuThreadEnd(m_thrCheck, -1);
  m_thrCheck = nullptr;
  m_enStatus = STATUS_INIT;
}

void CIVELogger::Unregister() {
  if (!m_bRegistered) return;
  // After this no dispatch thread is inside OnCommand with this object.
  NET_UnRegisterPortCommandCBWait(m_hNetSdk, 0, kAddLog, OnCommand, this);
  m_bRegistered = false;
}

// Stop ends the thread that uses m_mutexFile, and Unregister ends the calls that lock m_mutex; the
// mutexes may be destroyed only after both. Nothing here waits for threads inside AddLog or the
// other public methods, so the caller must have finished with those. The null checks let the
// destructor run this again after an explicit call.
void CIVELogger::UnInit() {
  Stop();
  Unregister();
  if (m_mutex != nullptr) {
    {
      CZUAutoMutex guard(m_mutex);
      m_lLogCallBack.clear();
    }
    zuDestroyMutex(m_mutex);
    m_mutex = nullptr;
  }
  if (m_mutexFile != nullptr) {
    zuDestroyMutex(m_mutexFile);
    m_mutexFile = nullptr;
  }
  m_enStatus = STATUS_UNINIT;
}

// Reads the file under the configuration mutex alone and takes m_mutex just for the update, so a
// thread looking up a route does not wait for the parsing.
void CIVELogger::RefreshConfig() {
  std::vector<_tagToolConfigLogInfo> records;
  {
    std::lock_guard<std::recursive_mutex> file(RazConfigFileMutex());
    HXML xml = zuXmlCreateXml();
    if (LoadConfig(xml)) ReadLogRecords(xml, &records, nullptr);
    zuXmlDestroy(xml);
  }
  // A missing, unreadable or record-free configuration leaves the current routes in force.
  if (records.empty() || m_mutex == nullptr) return;
  CZUAutoMutex guard(m_mutex);
  // Records are applied in document order: with two for the same level the later one wins, and
  // levels without a record keep their route.
  for (const _tagToolConfigLogInfo& r : records) {
    m_mapLogType[r.nType] = {r.bLogFile, r.bLogNet, r.bLogScreen};
  }
}

// Returns a copy, usable after the lock is gone. A level without an entry gets no output at all.
LOGIS_FileNet CIVELogger::GetLogType(int level) {
  CZUAutoMutex guard(m_mutex);
  auto it = m_mapLogType.find(level);
  return it != m_mapLogType.end() ? it->second : LOGIS_FileNet{false, false, false};
}

// The folder name is the date itself, and CheckFolderOnce later reads the folder's age back from
// it. A change of the date format must suit both.
std::string CIVELogger::DayFolder(const ZuSystemTime& st) const {
  char date[32] = "";
  zuSystemTimeFormatYmd(st, date);
  char path[kPathSize];
  snprintf(path, sizeof path, "%s/%s", m_strFilePath.c_str(), date);
  return path;
}

// Works from any level to up to three outputs, with the text formatted once because a va_list
// cannot be read twice. The results of the outputs are not reported: the return value is success
// even when the file could not be opened.
ZuErr CIVELogger::AddLog(tagRAZLogLevel level, const char* szFileName, const char* szSection,
                         const char* szFormat, va_list args) {
  long long now = NowMs();
  long long last = m_msLastRefreshConfig.load();
  // The exchange lets one thread win the reload; others that arrive together go on with the
  // present routes. With a last reload at 1000 ms, a call at 300000 ms does not reload, since
  // 299000 is not above the limit, but one at 300001 ms does.
  if ((last < 0 || now - last > kRefreshMs) &&
      m_msLastRefreshConfig.compare_exchange_strong(last, now)) {
    RefreshConfig();
  }
  // Tested after the refresh, so a call without a format can still reload the configuration.
  if (szFormat == nullptr) return ZU_ErrSuccess;
  const char* file = szFileName != nullptr ? szFileName : "";
  const char* section = szSection != nullptr ? szSection : "";
  char content[kContentSize];
  vsnprintf(content, sizeof content, szFormat, args);
  std::string peerSection = Cut(section, kSectionMax);
  LOGIS_FileNet route = GetLogType(level);
  // One reading serves both file and screen, so the two lines carry the same time.
  ZuSystemTime st;
  zuGetLocalTime(&st);
  if (route.bFile) AddLogToFile(level, file, section, content, st);
  if (route.bNet) SendLogToAll(level, file, peerSection.c_str(), content);
  if (route.bScreen) PrintLine(level, file, section, content, st);
  return ZU_ErrSuccess;
}

// The lock makes the size check, the rotation and the append one step among logging threads, and
// keeps CheckFolderOnce from removing the folder midway. szFileName must not be null; AddLog
// passes an empty string instead.
ZuErr CIVELogger::AddLogToFile(int level, const char* szFileName, const char* szSection,
                               const char* szContent, const ZuSystemTime& st) {
  CZUAutoMutex guard(m_mutexFile);
  std::string day = DayFolder(st);
  // The first line of a day creates its folder.
  if (!IsDirectory(day)) zuCreateDir(day.c_str());
  char path[kPathSize];
  // A name given by the caller replaces the level's own file, so lines of different levels can
  // share it.
  if (szFileName[0] != '\0') {
    snprintf(path, sizeof path, "%s/%s", day.c_str(), szFileName);
  } else {
    snprintf(path, sizeof path, "%s/%s", day.c_str(), LevelFile(level));
  }
  struct stat info;
  // The size is tested before writing, so a file can pass the limit by its last line: with a limit
  // of 1000, a file of 999 bytes still takes a line and is moved aside at the next one. A file
  // that does not exist yet skips the rotation.
  if (stat(path, &info) == 0 && info.st_size >= m_nMaxFileSize) {
    // The first free name: two rotations in one second must not meet on the same name.
    char base[kPathSize + 16];
    snprintf(base, sizeof base, "%s_%02d%02d%02d", path, st.wHour, st.wMinute, st.wSecond);
    std::string target = std::string(base) + ".log";
    // At 10:15:02 info.log moves to info.log_101502.log, or to info.log_101502_1.log if that name
    // is taken.
    for (int n = 1; Exists(target); ++n) target = std::string(base) + "_" + std::to_string(n) + ".log";
    rename(path, target.c_str());
  }
  // Append mode creates the file afresh after a rotation and otherwise continues it.
  FILE* fp = fopen(path, "a");
  if (fp == nullptr) return ZU_ErrOpenFileFailed;
  fprintf(fp, "[%d][%04d-%02d-%02d %02d:%02d:%02d] [%s] Content:%s\n", level, st.wYear,
          st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, szSection, szContent);
  fclose(fp);
  return ZU_ErrSuccess;
}

void CIVELogger::PrintLine(int level, const char* szFileName, const char* szSection,
                           const char* szContent, const ZuSystemTime& st) {
  char when[32] = "";
  zuSystemTimeFormatYmdHms(st, when);
  printf("%s%s|%s|%s|%s\r\n\33[0m", LevelColour(level), when, szFileName, szSection, szContent);
  // Pushes the line and the colour reset out at once, even when stdout is buffered.
  fflush(stdout);
}

// One object to every connection; each send's result is ignored.
ZuErr CIVELogger::Broadcast(const char* szCommand, HCommonObj obj) {
  tagRAZConnHndl* list = nullptr;
  int count = 0;
  // The list comes from the SDK and goes back through NET_PutConnHndls after the loop; on failure
  // there is nothing to return. Having no connections counts as success.
  if (NET_GetConnHndls(m_hNetSdk, &list, &count) != ZU_ErrSuccess) return ZU_ErrUnknow;
  for (int i = 0; i < count; ++i) {
    NET_SendMsg(m_hNetSdk, list[i], szCommand, NETDATA_TYPE_RAZ_PROTOCOL, obj, MSG_CATEGORY_NOTICE);
  }
  NET_PutConnHndls(m_hNetSdk, list);
  return ZU_ErrSuccess;
}

namespace {
// LEVEL, FILENAME, SECTION and CONTENT are the keys OnCommand requires on the receiving side;
// renaming one here makes receivers refuse the message. LOGTIME is extra and not read there.
ObjPtr LogObject(int level, const char* szFileName, const char* szSection, const char* szContent) {
  ObjPtr obj = NewObj();
  if (!obj) return obj;
  AddInt(obj.get(), "LEVEL", level);
  RazAddText(obj.get(), "FILENAME", szFileName);
  RazAddText(obj.get(), "SECTION", szSection);
  RazAddText(obj.get(), "CONTENT", szContent);
  AddTime(obj.get(), "LOGTIME");
  return obj;
}
}  // namespace

void CIVELogger::SendLogToAll(int level, const char* szFileName, const char* szSection,
                              const char* szContent) {
  ObjPtr obj = LogObject(level, szFileName, szSection, szContent);
  // If the object could not be created, the line is not sent and the caller is not told.
  if (obj) Broadcast(kAddLog, obj.get());
}

// Sends to one connection regardless of the level's route and returns the send result. Unlike
// AddLog, it treats a null format as an error.
ZuErr CIVELogger::AddLog_Net(tagRAZConnHndl hConn, tagRAZLogLevel level, const char* szFileName,
                             const char* szSection, const char* szFormat, va_list args) {
  if (szFormat == nullptr) return ZU_ErrParamerErr;
  char content[kContentSize];
  vsnprintf(content, sizeof content, szFormat, args);
  std::string section = Cut(szSection, kSectionMax);
  ObjPtr obj = LogObject(level, szFileName, section.c_str(), content);
  if (!obj) return ZU_ErrCreateFailed;
  return NET_SendMsg(m_hNetSdk, hConn, kAddLog, NETDATA_TYPE_RAZ_PROTOCOL, obj.get(),
                     MSG_CATEGORY_NOTICE);
}

// Sends an alarm to one connection, naming this machine as RAZ_<ip>_<mac>. Failing to get either
// address ends the call before anything is sent.
ZuErr CIVELogger::AddAlarm(tagRAZConnHndl hConn, const char* szServiceType,
                           tagRAZAlarmLevel level, const char* szSection, const char* szFormat,
                           va_list args) {
  if (szFormat == nullptr) return ZU_ErrParamerErr;
  // Both buffers start zeroed: without an active interface the address stays empty.
  char ip[128];
  char mac[128];
  memset(ip, 0, sizeof ip);
  memset(mac, 0, sizeof mac);
  ZuErr err = zuGetLocalIPAddr(ip);
  if (err != ZU_ErrSuccess) return err;
  err = zuGetLocalMacFormat(mac);
  if (err != ZU_ErrSuccess) return err;
  char device[128];
  snprintf(device, sizeof device, "RAZ_%s_%s", ip, mac);
  const char* service =
      szServiceType != nullptr && szServiceType[0] != '\0' ? szServiceType : "RAZ_Alarm";
  std::string section = Cut(szSection, kSectionMax);
  char content[kContentSize];
  vsnprintf(content, sizeof content, szFormat, args);
  ObjPtr obj = NewObj();
  if (!obj) return ZU_ErrCreateFailed;
  RazAddText(obj.get(), "DeviceID", device);
  RazAddText(obj.get(), "ServiceType", service);
  RazAddText(obj.get(), "SECTION", section.c_str());
  RazAddText(obj.get(), "CONTENT", content);
  // The level goes out one higher than its enum value, so 0 is sent as 1. The broadcast form below
  // sends the value unchanged.
  AddInt(obj.get(), "LEVEL", static_cast<int>(level) + 1);
  AddTime(obj.get(), "CreateTime");
  return NET_SendMsg(m_hNetSdk, hConn, kAddAlarm, NETDATA_TYPE_RAZ_PROTOCOL, obj.get(),
                     MSG_CATEGORY_NOTICE);
}

// Goes to all current connections under a different command and key set than the single-connection
// form. Section carries the numeric alarm type here, not a text.
ZuErr CIVELogger::AddAlarm(const char* szSource, const char* szTarget, tagRAZAlarmLevel level,
                           unsigned int uAlarmType, const char* szFormat, va_list args) {
  if (szSource == nullptr || szTarget == nullptr || szFormat == nullptr) return ZU_ErrParamerErr;
  char content[kContentSize];
  vsnprintf(content, sizeof content, szFormat, args);
  ObjPtr obj = NewObj();
  if (!obj) return ZU_ErrCreateFailed;
  RazAddText(obj.get(), "Source", szSource);
  RazAddText(obj.get(), "Target", szTarget);
  AddInt(obj.get(), "Level", static_cast<int>(level));
  AddInt(obj.get(), "Section", static_cast<int>(uAlarmType));
  RazAddText(obj.get(), "Content", content);
  return Broadcast(kRiseAlarm, obj.get());
}

// Sends the same Target and Section pair that AddAlarm broadcast, with no text or level. An empty
// target is refused here, while AddAlarm refuses just null.
ZuErr CIVELogger::CancelAlarm(const char* szTarget, unsigned int uAlarmType) {
  if (szTarget == nullptr || szTarget[0] == '\0') return ZU_ErrParamerErr;
  ObjPtr obj = NewObj();
  if (!obj) return ZU_ErrCreateFailed;
  RazAddText(obj.get(), "Target", szTarget);
  AddInt(obj.get(), "Section", static_cast<int>(uAlarmType));
  return Broadcast(kCancelAlarm, obj.get());
}

// Lists the file names of one day, each followed by a semicolon, in the order the directory yields
// them. Files error.log and info.log give 10 + 9 = 19 characters, so the buffer needs at least 20
// bytes.
ZuErr CIVELogger::GetLog(ZuSystemTime st, char* szBuf, int nBufSize) {
  if (szBuf == nullptr || nBufSize < 1) return ZU_ErrParamerErr;
  // Zeroing the whole buffer is what terminates the text, as the loop below writes no NUL.
  memset(szBuf, 0, static_cast<size_t>(nBufSize));
  char date[32] = "";
  ZuErr err = zuSystemTimeFormatYmd(st, date);
  if (err != ZU_ErrSuccess) return err;
  char day[kPathSize];
  snprintf(day, sizeof day, "%s/%s", m_strFilePath.c_str(), date);
  zu::internal::UniqueDir dir(opendir(day));
  // A day without a folder is not an error: the result is an empty list.
  if (!dir) return ZU_ErrSuccess;
  size_t used = 0;
  err = ZU_ErrSuccess;
  while (struct dirent* e = readdir(dir.get())) {
    bool isDir = e->d_type == DT_DIR;
    // Some file systems do not report the entry type, so it is looked up; lstat keeps a link to a
    // directory from counting as a directory.
    if (e->d_type == DT_UNKNOWN) {
      struct stat info;
      std::string path = std::string(day) + "/" + e->d_name;
      isDir = lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    if (isDir) continue;
    size_t len = strlen(e->d_name);
    // Keeps one byte free for the final NUL. On overflow the names copied so far stay in the
    // buffer next to the error.
    if (used + len + 1 >= static_cast<size_t>(nBufSize)) {
      err = ZU_ErrInfoTooLong;
      break;
    }
    memcpy(szBuf + used, e->d_name, len);
    szBuf[used + len] = ';';
    used += len + 1;
  }
  return err;
}

// Entries stay until UnInit, so pUserData must live that long. Registering the same pair twice
// makes it run twice per message.
void CIVELogger::RegistLogCallBack(ZuLoggerCallBack cb, void* pUserData) {
  CZUAutoMutex guard(m_mutex);
  m_lLogCallBack.push_back({cb, pUserData});
}

// Replaces the level's records in the configuration file by a single new one, then reloads the
// routes from the saved file. If loading, adding or saving fails, it returns false and the routes
// in memory stay as they were.
bool CIVELogger::SetLogType(tagRAZLogLevel level, bool bFile, bool bNet, bool bScreen) {
  bool ok = false;
  {
    // The configuration mutex is taken before m_mutex; code that needs both has to keep this
    // order, or two threads could block each other.
    std::lock_guard<std::recursive_mutex> file(RazConfigFileMutex());
    CZUAutoMutex guard(m_mutex);
    HXML xml = zuXmlCreateXml();
    if (LoadConfig(xml)) {
      std::vector<_tagToolConfigLogInfo> records;
      std::vector<ZUZUNodePtr> nodes;
      ReadLogRecords(xml, &records, &nodes);
      // Removal waits until the reading is finished, because taking out a node during the sibling
      // walk would break the step to the next one. Duplicates for the level go too.
      for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].nType == static_cast<int>(level)) {
          zuXmlRemoveChild(xml, zuXmlGetRootNode(xml), nodes[i]);
        }
      }
      _tagToolConfigLogInfo info;
      info.nType = level;
      info.bLogFile = bFile;
      info.bLogNet = bNet;
      info.bLogScreen = bScreen;
      // The file is written only when the new record was added, so the removal alone is not saved.
      ok = Tool_ConfigAddLogStruct(xml, &info) != nullptr && RazConfigSaveXml(xml, RAZ_CONFIG_FILE);
    }
    zuXmlDestroy(xml);
    // Runs with both mutexes held and locks them again, so m_mutex must be re-entrant like the
    // recursive configuration mutex.
    if (ok) RefreshConfig();
  }
  return ok;
}

// The name must match exactly, case included; null or another name returns false and changes
// nothing.
bool CIVELogger::SetOption(const char* szOption, int nValue) {
  if (szOption == nullptr || strcmp(szOption, "printscreen") != 0) return false;
  m_bPrintScreen = nValue != 0;
  return true;
}

// Static because the SDK calls it as a plain function; user is the logger that Init passed as
// this. The message is handed to callbacks, not written to this logger's own files.
ZuErr CIVELogger::OnCommand(const char* command, void* data, tagNetDataType dataType,
                            tagNetTransferData transfer, tagRAZConnHndl conn, void* user) {
  CIVELogger* self = static_cast<CIVELogger*>(user);
  if (self == nullptr || data == nullptr || dataType == NETDATA_TYPE_CONFIG) {
    return ZU_ErrReceiveDataErr;
  }
  int level = 0;
  const char* file = nullptr;
  const char* section = nullptr;
  const char* content = nullptr;
  // The four keys are all required; if one is missing or has the wrong type, no callback runs.
  if (RazGetInt(data, "LEVEL", &level) != ZU_ErrSuccess ||
      RazGetText(data, "FILENAME", &file) != ZU_ErrSuccess ||
      RazGetText(data, "SECTION", &section) != ZU_ErrSuccess ||
      RazGetText(data, "CONTENT", &content) != ZU_ErrSuccess) {
    return ZU_ErrReceiveDataErr;
  }
  std::list<ST_LogCallBack> callbacks;
  {
    CZUAutoMutex guard(self->m_mutex);
    // Working on a copy lets callbacks run without m_mutex, so a slow one does not hold up AddLog
    // and one may register another. A callback added meanwhile first sees the next message.
    callbacks = self->m_lLogCallBack;
  }
  for (const ST_LogCallBack& cb : callbacks) {
    if (cb.pCallBack == nullptr) continue;
    cb.pCallBack(conn, static_cast<tagRAZLogLevel>(level), file, section, content, cb.uUserData);
  }
  return ZU_ErrSuccess;
}

// Thread body started by Start. The counter begins at zero, so the first check comes about a
// minute after the start.
void CIVELogger::CheckFolder(void* p) {
  CIVELogger* self = static_cast<CIVELogger*>(p);
  int passes = 0;
  while (self->m_bRunning) {
    usleep(kPassMicros);
    if (++passes < kCheckPasses) continue;
    passes = 0;
    ZuSystemTime now;
    zuGetLocalTime(&now);
    self->CheckFolderOnce(now);
  }
}

// Collects the names and closes the directory before deleting, since changing a directory while
// reading it can make readdir skip or repeat entries. m_mutexFile is taken anew for each removal,
// so logging threads get a turn between two folders.
void CIVELogger::CheckFolderOnce(const ZuSystemTime& now) {
  std::vector<std::string> names;
  {
    zu::internal::UniqueDir dir(opendir(m_strFilePath.c_str()));
    if (!dir) {
      zuCreateDir(m_strFilePath.c_str());
      return;
    }
    while (struct dirent* e = readdir(dir.get())) {
      // Leaves out "." and ".." along with hidden entries.
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
  }
  for (const std::string& name : names) {
    ZuSystemTime day;
    // A name that does not read as a date is left alone, which protects unrelated files in the log
    // directory.
    if (zuSystemTimeLoadYmdHms(&day, name.c_str()) != ZU_ErrSuccess) continue;
    // The limit itself is still kept: with 7, a span of 7 stays and 8 is removed.
    if (zuGetSystemTimeSpan(&now, &day) <= m_nMaxFolderNum) continue;
    std::string path = m_strFilePath + "/" + name;
    // Removed here, never through a shell, and without following links.
    CZUAutoMutex guard(m_mutexFile);
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) continue;
    // lstat reports a link as a link, so a link with an expired date name is unlinked itself and
    // its target is kept.
    if (S_ISDIR(info.st_mode)) {
      zuDeleteDir(path.c_str(), 1);
    } else {
      unlink(path.c_str());
    }
  }
}

}  // namespace RAD_IZOVID
