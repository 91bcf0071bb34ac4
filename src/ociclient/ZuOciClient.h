#ifndef ZU_OCICLIENT_ZUOCICLIENT_H
#define ZU_OCICLIENT_ZUOCICLIENT_H

// The client calls that the Oracle backend (libolvek) makes, declared by this project for its
// own client layer (src/ociclient, over SQLite). Handles are opaque; numbers are those the
// backend passes. Statuses: 0 success, 1 success with a note (a value cut to its buffer),
// 99 more pieces follow, 100 no data; -1 an error (its text through OCIErrorGet), -2 a bad
// handle.
//
// Like the server, a statement that writes a text longer than its column (the width declared
// as VARCHAR2(n), CHAR(n) and the like, in bytes; 4,000 for a text column without one) is
// refused whole with ORA-12899 and stores nothing.
//
// DATE columns: a value that another writer stored in the database file as text is read by
// zuoci::EncodeDate (ZuOciDate.h); an empty text reads as NULL, as on the server. Any other
// value that is no date is never read as NULL or as another date: the fetch answers 1 and
// the column's return code (rcodep of OCIDefineByPos) is 1861, its 7 bytes zero; a define
// without a return code makes the fetch fail with ORA-01861 instead.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char ub1;
typedef unsigned short ub2;
typedef unsigned int ub4;
typedef signed short sb2;
typedef signed int sb4;
typedef int sword;
typedef unsigned char OraText;

typedef struct OCIEnv OCIEnv;
typedef struct OCIError OCIError;
typedef struct OCISvcCtx OCISvcCtx;
typedef struct OCIStmt OCIStmt;
typedef struct OCIServer OCIServer;
typedef struct OCISession OCISession;
typedef struct OCIParam OCIParam;
typedef struct OCIDefine OCIDefine;
typedef struct OCILobLocator OCILobLocator;
typedef struct OCIRowid OCIRowid;
typedef struct OCIThreadMutex OCIThreadMutex;

enum {
  OCI_SUCCESS = 0,
  OCI_SUCCESS_WITH_INFO = 1,
  OCI_NEED_DATA = 99,
  OCI_NO_DATA = 100,
  OCI_ERROR = -1,
  OCI_INVALID_HANDLE = -2
};
enum { OCI_THREADED_OBJECT = 3 };
enum {
  OCI_HTYPE_ENV = 1,
  OCI_HTYPE_ERROR = 2,
  OCI_HTYPE_SVCCTX = 3,
  OCI_HTYPE_STMT = 4,
  OCI_HTYPE_SERVER = 8,
  OCI_HTYPE_SESSION = 9
};
enum { OCI_DTYPE_LOB = 50, OCI_DTYPE_PARAM = 53, OCI_DTYPE_ROWID = 54 };
enum {
  OCI_ATTR_DATA_SIZE = 1,
  OCI_ATTR_DATA_TYPE = 2,
  OCI_ATTR_NAME = 4,
  OCI_ATTR_SERVER = 6,
  OCI_ATTR_SESSION = 7,
  OCI_ATTR_PARAM_COUNT = 18,
  OCI_ATTR_USERNAME = 22,
  OCI_ATTR_PASSWORD = 23,
  OCI_ATTR_CURRENT_POSITION = 164
};
enum { OCI_CRED_RDBMS = 1, OCI_NTV_SYNTAX = 1 };
enum { OCI_STMT_SCROLLABLE_READONLY = 8, OCI_COMMIT_ON_SUCCESS = 0x20 };
enum { OCI_FETCH_NEXT = 2, OCI_FETCH_LAST = 8, OCI_FETCH_ABSOLUTE = 32 };
enum { OCI_TRANS_NEW = 1 };
enum { SQLCS_IMPLICIT = 1 };
// Data types: described (columns) and external (defines).
enum {
  SQLT_CHR = 1,
  SQLT_NUM = 2,
  SQLT_INT = 3,
  SQLT_STR = 5,
  SQLT_RID = 11,
  SQLT_DAT = 12,
  SQLT_AFC = 96,
  SQLT_CLOB = 112,
  SQLT_BLOB = 113
};

sword OCIEnvCreate(OCIEnv** envhpp, ub4 mode);
sword OCIHandleAlloc(const void* parenth, void** hndlpp, ub4 type);
sword OCIHandleFree(void* hndlp, ub4 type);
sword OCIServerAttach(OCIServer* srvhp, OCIError* errhp, const OraText* dblink, sb4 dblink_len,
                      ub4 mode);
sword OCIServerDetach(OCIServer* srvhp, OCIError* errhp, ub4 mode);
sword OCIAttrSet(void* trgthndlp, ub4 trghndltyp, void* attributep, ub4 size, ub4 attrtype,
                 OCIError* errhp);
// Names come back as a pointer into the descriptor (attributep is an OraText**) and a length.
sword OCIAttrGet(const void* trgthndlp, ub4 trghndltyp, void* attributep, ub4* sizep,
                 ub4 attrtype, OCIError* errhp);
sword OCISessionBegin(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 credt, ub4 mode);
sword OCISessionEnd(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 mode);
sword OCIStmtPrepare(OCIStmt* stmtp, OCIError* errhp, const OraText* stmt, ub4 stmt_len,
                     ub4 language, ub4 mode);
// iters 0: a query whose rows are kept (mode 8: scrollable); iters 1: a statement.
sword OCIStmtExecute(OCISvcCtx* svchp, OCIStmt* stmtp, OCIError* errhp, ub4 iters, ub4 rowoff,
                     ub4 mode);
sword OCIStmtFetch2(OCIStmt* stmtp, OCIError* errhp, ub4 nrows, ub2 orientation, sb4 fetchOffset,
                    ub4 mode);
sword OCIParamGet(const void* hndlp, ub4 htype, OCIError* errhp, void** parmdpp, ub4 pos);
// A LOB define passes the address of its locator (OCILobLocator**) as valuep.
sword OCIDefineByPos(OCIStmt* stmtp, OCIDefine** defnpp, OCIError* errhp, ub4 position,
                     void* valuep, sb4 value_sz, ub2 dty, void* indp, ub2* rlenp, ub2* rcodep,
                     ub4 mode);
sword OCIDescriptorAlloc(const void* parenth, void** descpp, ub4 type);
sword OCIDescriptorFree(void* descp, ub4 type);
sword OCILobGetLength(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* lenp);
// offset counts from 1; 99 while pieces remain (*amtp: bytes of this piece).
sword OCILobRead(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* amtp, ub4 offset,
                 void* bufp, ub4 bufl, ub1 csfrm);
sword OCITransStart(OCISvcCtx* svchp, OCIError* errhp, unsigned int timeout, ub4 flags);
sword OCITransCommit(OCISvcCtx* svchp, OCIError* errhp, ub4 flags);
sword OCITransRollback(OCISvcCtx* svchp, OCIError* errhp, ub4 flags);
sword OCIErrorGet(void* hndlp, ub4 recordno, sb4* errcodep, OraText* bufp, ub4 bufsiz,
                  ub4 type);
// Error-checking mutexes: a second acquire by the owner fails instead of hanging.
sword OCIThreadMutexInit(void* hndl, OCIError* err, OCIThreadMutex** mutex);
sword OCIThreadMutexDestroy(void* hndl, OCIError* err, OCIThreadMutex** mutex);
sword OCIThreadMutexAcquire(void* hndl, OCIError* err, OCIThreadMutex* mutex);
sword OCIThreadMutexRelease(void* hndl, OCIError* err, OCIThreadMutex* mutex);

// Test hooks of the layer (not client calls): every live session loses its link (later calls
// fail with a text beginning "ORA-03114"); the number of live handles and descriptors.
void zuOciTestDropLinks(void);
int zuOciTestLiveHandles(void);

#ifdef __cplusplus
}
#endif

#endif
