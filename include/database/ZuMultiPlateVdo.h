#ifndef ZU_DATABASE_ZUMULTIPLATEVDO_H
#define ZU_DATABASE_ZUMULTIPLATEVDO_H

// Connections and tables of the database manager (libskarn). The manager binds one backend
// plug-in per process, chosen by the database type of the first request ("libpesgar.so" for
// PostgreSQL, "libolvek.so" for Oracle, "libsilvar.so" for SQLite; Debug builds load the names
// ending in "d"), by file name without a directory, so the library search path decides.

#include "database/IVdoConnection.h"
#include "database/IVdoSet.h"
#include "database/ZuVdoDef.h"

// Forwarders to the loaded backend's exports (these are C++ functions: their symbols differ
// from the backend's unmangled exports). The first request loads the backend; an unknown type
// before any load prints "not support db type: %d\n" and gives null; a missing export prints
// "GetProc failed:%s\n". Requests for another type go to the backend loaded first.
ZU_API HVDOCon VdoCreateConnection(int nDbType);
ZU_API void VdoDestoryConnection(HVDOCon hVdoCon, int nDbType);
ZU_API HVDOSet VdoCreateSet(int nDbType);
ZU_API void VdoDestorySet(HVDOSet hVdoSet, int nDbType);

// An open connection, or null (a connection that failed to open is closed and destroyed; the
// reason is printed on standard error, PostgreSQL's as "failed to connect postgres database
// : <libpq's reason>").
// PostgreSQL (VdoDbPostgres) server text: "address:port" or "address" (port 5432), where the
// address is a numeric IP address ("127.0.0.1:5433"): it goes to libpq's hostaddr, so a host
// name fails, and so do "address,port" and "address/port" (all taken as the address).
// The database, user and password are passed as they are, each as a libpq keyword's value. A
// database name holding '=' is taken as libpq keyword=value pairs instead, which name the
// database and may add settings: "dbname=video options='-c search_path=s1'". The address,
// port, user and password are given to libpq after the name, so that they always win. Pairs
// that say where and as whom to log in (host, hostaddr, port, user, password, passfile,
// service) are refused: the open fails without contacting a server, since a name read from a
// configuration file must not send the stored password's login elsewhere. The connection asks for a
// 10-second connect time-out and TCP keep-alives, and the GBK client encoding; it settles
// DateStyle ISO, IntervalStyle postgres and extra_float_digits 3, since values are read back
// from the server's text, and puts them back before each statement when the application
// changed them.
//
// Session settings belong in the connection text, not in statements: a SET run through
// ExecSQL (search_path, say) lasts only as long as that connection, and the database
// manager's reconnect opens a new one with the stored texts. Settings given in the text
// ("options='-c search_path=s1'" in the database name above, or in the text of
// OpenVdoConnectionEx) hold on every connection made from it.
// OpenVdoConnectionEx takes a libpq connect text instead: "key=value" pairs
// ("host=db.example port=5432 dbname=video user=zu password=secret", host names allowed) or a
// "postgresql://" URI; its values override the time-out and keep-alive settings, and the
// client encoding is left as the text or the server sets it. Any other text is taken by libpq
// as a whole and refused.
ZU_API HVDOCon OpenVdoConnection(int databaseType, const char* serverName,
                                 const char* databaseName, const char* userName,
                                 const char* userPass);
ZU_API HVDOCon OpenVdoConnectionEx(int databaseType, const char* cszConnText);
// Closes and destroys the connection; null is ignored. Destroy its sets first.
ZU_API void CloseVdoConnection(HVDOCon hVdoCon);
// The connection's last error; null is ignored.
ZU_API void GetVdoLastError(HVDOCon hVdoCon, int& nCode, char* szDiscBuf, int nBufSize);

// One table or stored procedure on a connection. Without a set every operation answers a
// fixed value (see VdoRW.cpp). The owner destroys the set before the connection and before
// the wrapper itself; the destructor does nothing. No locking of its own.
class ZU_API CVdoRW {
 public:
  CVdoRW();
  ~CVdoRW();

  // false for a null connection or when no set could be made. true does not mean that the
  // table exists: the backend reports that on first use.
  bool CreateVdoSet(HVDOCon hVdoCon, const char* szTable);
  // false for a null connection, when no set could be made, and for SQLite (type 4), which
  // keeps the made set unbound.
  bool CreateVdoStoreProcSet(HVDOCon hVdoCon, const char* szStoreProc);
  void DestroyVdoSet();
  void DestroyVdoStoreProcSet();

  void GetTableName(char* pszTableName);

  int Query(const char* szCondition, const char* szOrderby);
  bool MoveNext();
  int GetRecordCount();
  bool IsReachEnd();
  int GetColumCount();
  bool GetColumName(long lIndex, char* szBuffer, int nBufSize);
  bool GetColumInfo(long lIndex, char* szName, int nBufSize, VT_EDbDataType& dbType);

  bool GetBool(long lIndex);
  char GetByte(long lIndex);
  short GetInt16(long lIndex);
  // 32 bits only: values beyond the int range (bigint columns) do not read as themselves;
  // read them with GetString.
  int GetInt32(long lIndex);
  float GetFloat(long lIndex);
  double GetDouble(long lIndex);
  void GetString(long lIndex, char* szBuffer, int nBufSize);
  int GetByteCount(long lIndex);
  void GetBinary(long lIndex, char* szBuffer);
  ZuSystemTime GetTime(long lIndex);
  bool GetIsNull(long lIndex);

  bool GetBool(const char* szCN);
  char GetByte(const char* szCN);
  short GetInt16(const char* szCN);
  int GetInt32(const char* szCN);
  float GetFloat(const char* szCN);
  double GetDouble(const char* szCN);
  void GetString(const char* szCN, char* szBuffer, int nBufSize);
  int GetByteCount(const char* szCN);
  void GetBinary(const char* szCN, char* szBuffer);
  ZuSystemTime GetTime(const char* szCN);
  bool GetIsNull(const char* szCN);

  void PutBool(long lIndex, bool bValue);
  void PutByte(long lIndex, char cValue);
  void PutInt16(long lIndex, short sValue);
  void PutInt32(long lIndex, int nValue);
  void PutFloat(long lIndex, float fValue);
  void PutDouble(long lIndex, double dValue);
  void PutString(long lIndex, const char* szValue);
  void PutBinary(long lIndex, const char* szBuffer, int nBufLength);
  void PutTime(long lIndex, ZuSystemTime tmValue);

  void PutBool(const char* szCN, bool bValue);
  void PutByte(const char* szCN, char cValue);
  void PutInt16(const char* szCN, short sValue);
  void PutInt32(const char* szCN, int nValue);
  void PutFloat(const char* szCN, float fValue);
  void PutDouble(const char* szCN, double dValue);
  void PutString(const char* szCN, const char* szValue);
  void PutBinary(const char* szCN, const char* szBuffer, int nBufLength);
  void PutTime(const char* szCN, ZuSystemTime tmValue);

  // PutBoolParam and PutBinaryParam answer false without asking the set.
  bool PutBoolParam(const char* szCN, ZuParamDirectEnum Direction, long Size, bool Value);
  bool PutByteParam(const char* szCN, ZuParamDirectEnum Direction, long Size, char Value);
  bool PutInt16Param(const char* szCN, ZuParamDirectEnum Direction, long Size, short Value);
  bool PutInt32Param(const char* szCN, ZuParamDirectEnum Direction, long Size, int Value);
  bool PutFloatParam(const char* szCN, ZuParamDirectEnum Direction, long Size, float Value);
  bool PutDoubleParam(const char* szCN, ZuParamDirectEnum Direction, long Size, double Value);
  bool PutStringParam(const char* szCN, ZuParamDirectEnum Direction, long Size, const char* Value);
  bool PutBinaryParam(const char* szCN, ZuParamDirectEnum Direction, long Size, const char* Value);
  bool PutTimeParam(const char* szCN, ZuParamDirectEnum Direction, long Size, ZuSystemTime Value);

  // GetBoolParam (false), GetByteCountParam (-1) and GetBinaryParam (nothing) do not ask the set.
  bool GetBoolParam(const char* szCN);
  char GetByteParam(const char* szCN);
  short GetInt16Param(const char* szCN);
  int GetInt32Param(const char* szCN);
  float GetFloatParam(const char* szCN);
  double GetDoubleParam(const char* szCN);
  void GetStringParam(const char* szCN, char* szBuffer, int nBufSize);
  int GetByteCountParam(const char* szCN);
  void GetBinaryParam(const char* szCN, char* szBuffer);
  ZuSystemTime GetTimeParam(const char* szCN);
  bool GetIsNullParam(const char* szCN);

  void AddNewBegin();
  void AddNewEnd();
  bool UpdateBySQL(const char* szContent);
  int Delete(const char* szCondition);

  void OpenRW(const char* szSQL);
  bool ExecuteSQL(const char* szSQL);
  int ExecuteStoreProc();

  bool IsError();
  void GetLastError(int& nCode, char* szDiscBuf, int nBufSize);
  const char* GetLastSQL();

  HVDOCon m_hVdoCon;    // the connection the set was made on
  HVDOSet m_hVdoSet;    // the backend set, or null
  int m_nDataBaseType;  // set by CreateVdoStoreProcSet only

 private:
  IVdoSet* Set() const { return static_cast<IVdoSet*>(m_hVdoSet); }
  CVdoRW(const CVdoRW&) = delete;
  CVdoRW& operator=(const CVdoRW&) = delete;
};

// Transactions and single statements on a connection; without one ExecSQL answers false,
// GetLastSQL null and the transaction operations do nothing. On PostgreSQL, ExecSQL of COMMIT
// (or END) answers false when it commits nothing: no transaction is open on the connection
// (nothing is sent), or the transaction had failed and the server rolled it back.
class ZU_API CVdoConnectionEX {
 public:
  CVdoConnectionEX();
  ~CVdoConnectionEX();

  // Stores a non-null handle (true); null answers false and stores nothing.
  bool Init(HVDOCon hVdoCon);
  void BeginTrans();
  void CommitTrans();
  void RollbackTrans();
  bool ExecSQL(const char* szSQL);
  const char* GetLastSQL();

  HVDOCon m_hVdoCon;
};

#endif
