// The backend loader and the connection functions: libskarn binds one backend plug-in per
// process by file name and reaches it only through its four unmangled exports.

#include <dlfcn.h>
#include <stdio.h>

#include <atomic>
#include <mutex>

#include "database/ZuMultiPlateVdo.h"
#include "os/ZuDynLib.h"

namespace {

#if defined(ZU_DEBUG_NAMES) && ZU_DEBUG_NAMES
const char kOracleLib[] = "libolvekd.so";
const char kPostgresLib[] = "libpesgard.so";
const char kSqliteLib[] = "libsilvard.so";
#else
const char kOracleLib[] = "libolvek.so";
const char kPostgresLib[] = "libpesgar.so";
const char kSqliteLib[] = "libsilvar.so";
#endif

// The loader of the one backend; with auto-free on it unloads the backend at process exit.
// A backend that cannot be loaded is named with the dynamic loader's reason on one line of
// plain text, before the loader's own GBK line.
class CVdoLoader : public ZUDynLoadShdLib {
 public:
  bool LoadBackend(const char* name) {
    dlerror();
    m_hModule = dlopen(name, RTLD_LAZY);
    if (m_hModule) return true;
    const char* reason = dlerror();
    printf("msg from Vdo : load failed: %s: %s\n", name, reason ? reason : "unknown reason");
    printf("动态库 %s 加载失败，如果不是你要用的库，请忽略。\n", name);
    return false;
  }
};
CVdoLoader gVdoLoader;
// Set once a backend is loaded, never cleared. Loading is serialised so that a first request
// racing a reconnect thread that retries a failed load cannot open the library twice.
std::atomic<char> g_hasLoadVdo{0};
std::mutex g_loadLock;

bool EnsureLoad1Vdo(int dbtype) {
  if (g_hasLoadVdo.load(std::memory_order_acquire)) return true;
  const char* name = nullptr;
  switch (dbtype) {
    case VdoDbOracle: name = kOracleLib; break;
    case VdoDbPostgres: name = kPostgresLib; break;
    case VdoDbSqlite: name = kSqliteLib; break;
    default:
      printf("not support db type: %d\n", dbtype);
      return false;
  }
  {
    std::lock_guard<std::mutex> hold(g_loadLock);
    if (!g_hasLoadVdo.load(std::memory_order_relaxed) && gVdoLoader.LoadBackend(name)) {
      printf("msg from Vdo : load success: %s\n", name);
      g_hasLoadVdo.store(1, std::memory_order_release);
    }
  }
  return g_hasLoadVdo.load(std::memory_order_acquire) != 0;
}

// The export's address, or null after "GetProc failed:%s\n".
template <typename Fn>
Fn Proc(const char* name) {
  Fn fn = reinterpret_cast<Fn>(gVdoLoader.GetProc(name));
  if (!fn) printf("GetProc failed:%s\n", name);
  return fn;
}

IVdoConnection* AsConn(HVDOCon h) { return static_cast<IVdoConnection*>(h); }

}  // namespace

HVDOCon VdoCreateConnection(int nDbType) {
  if (!EnsureLoad1Vdo(nDbType)) return nullptr;
  PFN_VdoCreateConnection fn = Proc<PFN_VdoCreateConnection>("VdoCreateConnection");
  return fn ? fn(nDbType) : nullptr;
}

void VdoDestoryConnection(HVDOCon hVdoCon, int nDbType) {
  if (!hVdoCon) return;
  EnsureLoad1Vdo(nDbType);
  PFN_VdoDestoryConnection fn = Proc<PFN_VdoDestoryConnection>("VdoDestoryConnection");
  if (fn) fn(hVdoCon, nDbType);
}

HVDOSet VdoCreateSet(int nDbType) {
  if (!EnsureLoad1Vdo(nDbType)) return nullptr;
  PFN_VdoCreateSet fn = Proc<PFN_VdoCreateSet>("VdoCreateSet");
  return fn ? fn(nDbType) : nullptr;
}

void VdoDestorySet(HVDOSet hVdoSet, int nDbType) {
  if (!hVdoSet) return;
  EnsureLoad1Vdo(nDbType);
  PFN_VdoDestorySet fn = Proc<PFN_VdoDestorySet>("VdoDestorySet");
  if (fn) fn(hVdoSet, nDbType);
}

HVDOCon OpenVdoConnection(int databaseType, const char* serverName, const char* databaseName,
                          const char* userName, const char* userPass) {
  HVDOCon h = VdoCreateConnection(databaseType);
  if (!h) return nullptr;
  if (AsConn(h)->OpenVdoConnection(databaseType, serverName, databaseName, userName, userPass))
    return h;
  AsConn(h)->CloseVdoConnection();
  VdoDestoryConnection(h, databaseType);
  return nullptr;
}

HVDOCon OpenVdoConnectionEx(int databaseType, const char* cszConnText) {
  HVDOCon h = VdoCreateConnection(databaseType);
  if (!h) return nullptr;
  if (AsConn(h)->OpenVdoConnectionEx(databaseType, cszConnText)) return h;
  AsConn(h)->CloseVdoConnection();
  VdoDestoryConnection(h, databaseType);
  return nullptr;
}

void CloseVdoConnection(HVDOCon hVdoCon) {
  if (!hVdoCon) return;
  IVdoConnection* con = AsConn(hVdoCon);
  con->CloseVdoConnection();
  VdoDestoryConnection(hVdoCon, con->m_nDataBaseType);
}

void GetVdoLastError(HVDOCon hVdoCon, int& nCode, char* szDiscBuf, int nBufSize) {
  if (!hVdoCon) return;
  AsConn(hVdoCon)->GetLastError(nCode, szDiscBuf, nBufSize);
}

// ---- CVdoConnectionEX ------------------------------------------------------------------------

CVdoConnectionEX::CVdoConnectionEX() : m_hVdoCon(nullptr) {}

CVdoConnectionEX::~CVdoConnectionEX() {}

bool CVdoConnectionEX::Init(HVDOCon hVdoCon) {
  if (!hVdoCon) return false;
  m_hVdoCon = hVdoCon;
  return true;
}

void CVdoConnectionEX::BeginTrans() {
  if (m_hVdoCon) AsConn(m_hVdoCon)->BeginTrans();
}

void CVdoConnectionEX::CommitTrans() {
  if (m_hVdoCon) AsConn(m_hVdoCon)->CommitTrans();
}

void CVdoConnectionEX::RollbackTrans() {
  if (m_hVdoCon) AsConn(m_hVdoCon)->RollbackTrans();
}

bool CVdoConnectionEX::ExecSQL(const char* szSQL) {
  return m_hVdoCon ? AsConn(m_hVdoCon)->ExecSQL(szSQL) : false;
}

const char* CVdoConnectionEX::GetLastSQL() {
  return m_hVdoCon ? AsConn(m_hVdoCon)->GetLastSQL() : nullptr;
}
