#ifndef ZU_DATABASE_IVDOCONNECTION_H
#define ZU_DATABASE_IVDOCONNECTION_H

#include "database/ZuVdoDef.h"

// One database connection of a backend. The order of the virtual operations is part of the
// interface between the manager and the backend libraries: never reorder or insert.
class ZU_API IVdoConnection {
 public:
  IVdoConnection() : m_nDataBaseType(0) {}

  // VdoDbType given to the last open (see the backend for refused codes).
  int m_nDataBaseType;

  // The forms of serverName and cszConnText are those of the plain OpenVdoConnection and
  // OpenVdoConnectionEx (database/ZuMultiPlateVdo.h).
  virtual bool OpenVdoConnection(int databaseType, const char* serverName, const char* databaseName,
                                 const char* userName, const char* userPass) = 0;
  virtual bool OpenVdoConnectionEx(int databaseType, const char* cszConnText) = 0;
  virtual void CloseVdoConnection() = 0;
  virtual bool ExecSQL(const char* szSQL) = 0;
  virtual const char* GetLastSQL() = 0;
  virtual void BeginTrans() = 0;
  virtual void CommitTrans() = 0;
  virtual void RollbackTrans() = 0;
  virtual void GetLastError(int& nCode, char* szDiscBuf, int nBufSize) = 0;
  // Declared after the nine operations: its entries follow them.
  virtual ~IVdoConnection() {}
  // Appended after the destructor's entries. The link's state as the client library knows it
  // without running a statement (kVdoLinkUnknown ... kVdoLinkInTransaction, ZuVdoDef.h); a
  // backend that cannot tell answers kVdoLinkUnknown.
  virtual int GetLinkState() { return kVdoLinkUnknown; }
};

#endif
