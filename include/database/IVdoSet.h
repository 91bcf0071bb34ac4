/*
 * Declares the operations by which callers work on a table, a query result or a stored procedure
 * without knowing which database lies behind it. The class holds no data and no code but an empty
 * destructor, so each backend library supplies the whole behaviour. A set is bound to a connection
 * handle first, by Init for a table or InitStoreProc for a procedure, and is released by the
 * UnInit call of the same kind. Column values then pass one at a time, by index or by name, while
 * procedure parameters go by name only. Several operations return nothing, so failures are asked
 * for separately at the end of the interface. Transactions have no operation here: they belong to
 * the connection.
 */
#ifndef ZU_DATABASE_IVDOSET_H
#define ZU_DATABASE_IVDOSET_H

#include "database/ZuVdoDef.h"

// One table, query result or statement cursor on a backend connection. The order of the
// virtual operations is part of the interface between the manager and the backend
// libraries: never reorder or insert (a backend may add operations after GetLastSQL).
// Column indexes count from 0.
class ZU_API IVdoSet {
 public:
  // Virtual, so that deleting a set through this base pointer runs the backend's own destructor.
  // It comes first here, whereas IVdoConnection declares its destructor after the nine operations.
  virtual ~IVdoSet() {}

  // Binding.
  virtual void Init(HVDOCon hVdoCon, const char* szTableName) = 0;
  virtual void UnInit() = 0;
  virtual void InitStoreProc(HVDOCon hVdoCon, const char* szStoreProcName) = 0;
  virtual void UnInitStoreProc() = 0;
  // No buffer size is passed, so the caller must provide room for the whole name and its
  // terminating zero.
  virtual void GetTableName(char* pszTableName) = 0;

  // Query and cursor.
  virtual int Query(const char* szCondition, const char* szOrderby) = 0;
  virtual bool MoveNext() = 0;
  virtual int GetRecordCount() = 0;
  virtual bool IsReachEnd() = 0;
  virtual int GetColumCount() = 0;
  virtual bool GetColumName(long lIndex, char* szBuffer, int nBufSize) = 0;
  virtual bool GetColumInfo(long lIndex, char* szName, int nBufSize, VT_EDbDataType& dbType) = 0;

  // Reading by column index.
  virtual bool GetBool(long lIndex) = 0;
  // Whether plain char is signed depends on the platform: where it is, a stored byte of 200 comes
  // back as -56. Convert to unsigned char before comparing or widening.
  virtual char GetByte(long lIndex) = 0;
  virtual short GetInt16(long lIndex) = 0;
  // 32 bits only: a value outside the int range (a bigint column, say) does not read as
  // itself (PostgreSQL's 2147483648 reads as -2147483648). There is no 64-bit getter; read
  // such columns with GetString.
  virtual int GetInt32(long lIndex) = 0;
  // A float holds whole numbers exactly only up to 16777216; 16777217 comes back as 16777216. Use
  // GetDouble where such digits matter.
  virtual float GetFloat(long lIndex) = 0;
  virtual double GetDouble(long lIndex) = 0;
  virtual void GetString(long lIndex, char* szBuffer, int nBufSize) = 0;
  virtual int GetByteCount(long lIndex) = 0;
  // Takes no buffer size, so ask GetByteCount for the same column first and allocate at least that
  // much.
  virtual void GetBinary(long lIndex, char* szBuffer) = 0;
  virtual ZuSystemTime GetTime(long lIndex) = 0;
  // The value getters return a bare value with no room for "no value", so a null column has to be
  // told from a real 0 or false here.
  virtual bool GetIsNull(long lIndex) = 0;

  // Reading by column name.
  virtual bool GetBool(const char* szCN) = 0;
  // Pairs of this kind differ only in long against const char*. A literal 0 converts equally well
  // to both, so GetByte(0) does not compile; write GetByte(0L) for the first column. GetByte(1) is
  // unambiguous.
  virtual char GetByte(const char* szCN) = 0;
  virtual short GetInt16(const char* szCN) = 0;
  virtual int GetInt32(const char* szCN) = 0;
  virtual float GetFloat(const char* szCN) = 0;
  virtual double GetDouble(const char* szCN) = 0;
  virtual void GetString(const char* szCN, char* szBuffer, int nBufSize) = 0;
  virtual int GetByteCount(const char* szCN) = 0;
  virtual void GetBinary(const char* szCN, char* szBuffer) = 0;
  virtual ZuSystemTime GetTime(const char* szCN) = 0;
  virtual bool GetIsNull(const char* szCN) = 0;

  // Writing by column index.
  virtual void PutBool(long lIndex, bool bValue) = 0;
  virtual void PutByte(long lIndex, char cValue) = 0;
  virtual void PutInt16(long lIndex, short sValue) = 0;
  virtual void PutInt32(long lIndex, int nValue) = 0;
  virtual void PutFloat(long lIndex, float fValue) = 0;
  virtual void PutDouble(long lIndex, double dValue) = 0;
  virtual void PutString(long lIndex, const char* szValue) = 0;
  // The length is passed separately because binary data may contain zero bytes, which would end a
  // PutString value early.
  virtual void PutBinary(long lIndex, const char* szBuffer, int nBufLength) = 0;
  virtual void PutTime(long lIndex, ZuSystemTime tmValue) = 0;

  // Writing by column name.
  virtual void PutBool(const char* szCN, bool bValue) = 0;
  virtual void PutByte(const char* szCN, char cValue) = 0;
  virtual void PutInt16(const char* szCN, short sValue) = 0;
  virtual void PutInt32(const char* szCN, int nValue) = 0;
  virtual void PutFloat(const char* szCN, float fValue) = 0;
  virtual void PutDouble(const char* szCN, double dValue) = 0;
  virtual void PutString(const char* szCN, const char* szValue) = 0;
  virtual void PutBinary(const char* szCN, const char* szBuffer, int nBufLength) = 0;
  virtual void PutTime(const char* szCN, ZuSystemTime tmValue) = 0;

  // Stored-procedure parameters in.
  virtual bool PutBoolParam(const char* szCN, ZuParamDirectEnum Direction, long Size, bool Value) = 0;
  virtual bool PutByteParam(const char* szCN, ZuParamDirectEnum Direction, long Size, char Value) = 0;
  virtual bool PutInt16Param(const char* szCN, ZuParamDirectEnum Direction, long Size, short Value) = 0;
  virtual bool PutInt32Param(const char* szCN, ZuParamDirectEnum Direction, long Size, int Value) = 0;
  virtual bool PutFloatParam(const char* szCN, ZuParamDirectEnum Direction, long Size, float Value) = 0;
  virtual bool PutDoubleParam(const char* szCN, ZuParamDirectEnum Direction, long Size, double Value) = 0;
  virtual bool PutStringParam(const char* szCN, ZuParamDirectEnum Direction, long Size,
                              const char* Value) = 0;
  // Value carries no length of its own and may contain zero bytes, so Size is the only length that
  // comes with it.
  virtual bool PutBinaryParam(const char* szCN, ZuParamDirectEnum Direction, long Size,
                              const char* Value) = 0;
  virtual bool PutTimeParam(const char* szCN, ZuParamDirectEnum Direction, long Size,
                            ZuSystemTime Value) = 0;

  // Stored-procedure parameters out.
  virtual bool GetBoolParam(const char* szCN) = 0;
  virtual char GetByteParam(const char* szCN) = 0;
  virtual short GetInt16Param(const char* szCN) = 0;
  virtual int GetInt32Param(const char* szCN) = 0;
  virtual float GetFloatParam(const char* szCN) = 0;
  virtual double GetDoubleParam(const char* szCN) = 0;
  virtual void GetStringParam(const char* szCN, char* szBuffer, int nBufSize) = 0;
  virtual int GetByteCountParam(const char* szCN) = 0;
  // As with GetBinary, the buffer's size is not passed; GetByteCountParam gives the size to
  // allocate.
  virtual void GetBinaryParam(const char* szCN, char* szBuffer) = 0;
  virtual ZuSystemTime GetTimeParam(const char* szCN) = 0;
  virtual bool GetIsNullParam(const char* szCN) = 0;

  // Writing rows.
  virtual void AddNewBegin() = 0;
  // Returns no outcome, so ask IsError or GetLastError about the new row.
  virtual void AddNewEnd() = 0;
  virtual bool UpdateBySQL(const char* szContent) = 0;
  virtual int Delete(const char* szCondition) = 0;

  // Statements.
  virtual void OpenRW(const char* szSQL) = 0;
  virtual bool ExecuteSQL(const char* szSQL) = 0;
  virtual bool ExecuteStoreProc() = 0;

  // Errors.
  virtual bool IsError() = 0;
  // The call has no result to say whether anything was written, so set nCode and the buffer to
  // known values beforehand.
  virtual void GetLastError(int& nCode, char* szDiscBuf, int nBufSize) = 0;
  virtual const char* GetLastSQL() = 0;
};

#endif
