#ifndef ZU_DATABASE_ZUVDODEF_H
#define ZU_DATABASE_ZUVDODEF_H

// Definitions shared by the database manager and its backend plug-ins.

#include "os/ZuExport.h"
#include "os/ZuTypes.h"

// Handle of a backend connection object (an IVdoConnection made by VdoCreateConnection).
typedef void* HVDOCon;
// Handle of a backend set object (an IVdoSet made by VdoCreateSet).
typedef void* HVDOSet;

// Connection facts kept by a connection object, renewed at each open.
typedef struct tagConnInfo {
  void* connHndl;    // the client library's connection handle, where the backend keeps one here
  int databaseType;  // a VdoDbType code
} ConnInfo;

// Database type codes, carried as a plain int in every interface.
enum VdoDbType {
  VdoDbOracle = 2,
  VdoDbPostgres = 3,
  VdoDbSqlite = 4
};

// Error code that a record set's GetLastError gives after a read that found a value it
// cannot convert (PostgreSQL: a date or time that is not in the ISO form; Oracle: a DATE value
// that is no date); the read answered its fallback value. Code 1 means that the link to the
// server is lost.
enum { kVdoErrValue = 131 };

// Error code that a connection's GetLastError gives after a transaction statement (BEGIN,
// COMMIT, ROLLBACK, also from BeginTrans, CommitTrans and RollbackTrans) that the server
// refused or that committed nothing, with the server's text on one line.
enum { kVdoErrTransactionRefused = 134 };
// Error code that a table wrapper's GetLastError gives while the rows of its last query are
// gone: the database manager rebuilt its connection before they were read to the end.
enum { kVdoErrResultCut = 135 };

// What a connection knows of its link without running a statement (IVdoConnection's
// GetLinkState): the backend cannot tell; lost; open with no transaction; open inside a
// transaction (which may have failed: its statements say nothing about the link then).
enum { kVdoLinkUnknown = -1, kVdoLinkLost = 0, kVdoLinkIdle = 1, kVdoLinkInTransaction = 2 };

// Value type of a result column.
typedef enum {
  VT_DbErrType = 0,  // type not mapped
  VT_DbIntType = 1,
  VT_DbFloatType = 2,
  VT_DbCharArrType = 3,
  VT_DbTimeType = 4,
  VT_DbBoolType = 5,
  VT_DbBinaryType = 6
} VT_EDbDataType;

// Direction of a stored-procedure parameter.
typedef enum tagParameterDirectionEnum {
  ZuadParamUnknow = 0,
  ZuadParamInput = 1,
  ZuadParamOutput = 2,
  ZuadParamInputOutput = 3,
  ZuadParamReturnValue = 4
} ZuParamDirectEnum;

#ifdef __cplusplus
static_assert(sizeof(VT_EDbDataType) == sizeof(int), "column types are int-sized");
static_assert(sizeof(ZuParamDirectEnum) == sizeof(int), "directions are int-sized");
#endif

// The unmangled exports of every backend library, as looked up by name:
//   "VdoCreateConnection", "VdoDestoryConnection", "VdoCreateSet", "VdoDestorySet", "GetVersion".
typedef HVDOCon (*PFN_VdoCreateConnection)(int nDbType);
typedef void (*PFN_VdoDestoryConnection)(HVDOCon hVdoCon, int nDbType);
typedef HVDOSet (*PFN_VdoCreateSet)(int nDbType);
typedef void (*PFN_VdoDestorySet)(HVDOSet hVdoSet, int nDbType);
typedef void (*PFN_VdoGetVersion)(char* szVerInfo, int nLen);

#endif
