/*
 * Turns a read by column name into a read by column index. A by-name getter asks FindColumn for an
 * index and hands a result of 0 or more to the by-index overload of the same name, which the
 * backend implements; a negative result ends the read here with a fixed answer. The class adds no
 * state of its own, so rows, columns and errors are the backend's. ZU_VDOSET_OPERATIONS belongs in
 * the class body of a backend, where its override marks make the compiler reject a signature that
 * differs from IVdoSet's.
 */
#ifndef ZU_SKARN_COMMON_ZUVDOSETBASE_H
#define ZU_SKARN_COMMON_ZUVDOSETBASE_H

// The base of the backends' record sets. Header only: each backend plug-in compiles its own
// copy, so no backend depends on libskarn.
//
// It adds nothing to IVdoSet's operations and keeps their slots: its own hooks come after
// GetLastSQL. It reads by column name once for every backend: find the column, then read it
// by its index; a name that names no column answers the fixed value of each getter (false,
// byte 255, -1, the zero time, nothing written), except where a backend says otherwise
// through MissingString and MissingIsNull.
//
// A backend declares the rest of IVdoSet's operations with ZU_VDOSET_OPERATIONS, which also
// keeps the by-name getters visible next to its by-index ones.

#include <string.h>

#include "database/IVdoSet.h"

// The using lines are needed because a name declared here hides the functions of that name in
// IVdoSet. Without them GetBool(col) would find just the const char* overload, and a long does not
// convert to a pointer, so the getters would not compile. The same hiding happens again one class
// down, which is why the macro repeats them for CVdoSetBase. FindColumn is pure, so a backend must
// supply it besides the macro's operations.
class ZU_API CVdoSetBase : public IVdoSet {
 public:
  using IVdoSet::GetBool;
  using IVdoSet::GetByte;
  using IVdoSet::GetInt16;
  using IVdoSet::GetInt32;
  using IVdoSet::GetFloat;
  using IVdoSet::GetDouble;
  using IVdoSet::GetString;
  using IVdoSet::GetByteCount;
  using IVdoSet::GetBinary;
  using IVdoSet::GetTime;
  using IVdoSet::GetIsNull;

  // GetBool(col) is an unqualified virtual call and runs the backend's own by-index getter, so its
  // rules for nulls, types and ranges hold for reads by name too. The answer false alone does not
  // tell a missing column from a stored false.
  bool GetBool(const char* szCN) override {
    // The index is a long so that it matches the by-index getter exactly. A plain literal 0 would
    // be ambiguous, as it converts equally well to long and to a null pointer.
    long col = FindColumn(szCN);
    return col >= 0 ? GetBool(col) : false;
  }
  // 255 has all eight bits set. Where char is signed the result compares equal to -1 and not to
  // 255, so a caller should compare it with static_cast<char>(255). A stored byte of that value
  // looks the same as a miss.
  char GetByte(const char* szCN) override {
    long col = FindColumn(szCN);
    return col >= 0 ? GetByte(col) : static_cast<char>(255);
  }
  // -1 is also a value a column can hold; a caller that must tell the two apart asks FindColumn
  // first, where a negative answer means the miss.
  short GetInt16(const char* szCN) override {
    long col = FindColumn(szCN);
    return col >= 0 ? GetInt16(col) : static_cast<short>(-1);
  }
  // The lookup runs again on each call. A loop over many rows can call FindColumn once per result
  // and then read by index, as long as the set is not reopened with other columns in between.
  int GetInt32(const char* szCN) override {
    long col = FindColumn(szCN);
    return col >= 0 ? GetInt32(col) : -1;
  }
  float GetFloat(const char* szCN) override {
    long col = FindColumn(szCN);
    return col >= 0 ? GetFloat(col) : -1.0f;
  }
  // The by-index getter may give the same -1 for reasons of its own: the Oracle set returns it for
  // a null or for a column of another type.
  double GetDouble(const char* szCN) override {
    long col = FindColumn(szCN);
    return col >= 0 ? GetDouble(col) : -1.0;
  }
  // The call returns nothing, and with the default MissingString the buffer keeps its former
  // content. A caller that reuses one buffer for several columns would see the previous column's
  // text again after a miss, and one that did not set it would read undefined bytes. Set
  // szBuffer[0] to '\0' before the call.
  void GetString(const char* szCN, char* szBuffer, int nBufSize) override {
    long col = FindColumn(szCN);
    // Both branches receive the buffer and its size unchanged. A backend that overrides
    // MissingString has to respect nBufSize itself and cope with a null buffer, since neither is
    // checked here.
    if (col >= 0)
      GetString(col, szBuffer, nBufSize);
    else
      MissingString(szBuffer, nBufSize);
  }
  // A count of 0 can be a real answer for an empty value, so the miss is -1. Test the sign before
  // using the result as an allocation size: converted to size_t, -1 becomes the largest value
  // there is.
  int GetByteCount(const char* szCN) override {
    long col = FindColumn(szCN);
    return col >= 0 ? GetByteCount(col) : -1;
  }
  // No size is passed, so the buffer must already have room for the whole value, which the
  // by-index GetByteCount tells. After a miss the buffer is untouched.
  void GetBinary(const char* szCN, char* szBuffer) override {
    long col = FindColumn(szCN);
    if (col >= 0) GetBinary(col, szBuffer);
  }
  // A miss gives a time with its fields at 0. Month 0 and day 0 occur in no calendar date, so a
  // caller can recognise the answer by them and should do so before any date arithmetic.
  ZuSystemTime GetTime(const char* szCN) override {
    long col = FindColumn(szCN);
    if (col >= 0) return GetTime(col);
    ZuSystemTime t;
    memset(&t, 0, sizeof(t));
    return t;
  }
  // By default a missing column counts as not null, so a caller that tests for null first goes on
  // to the getter and receives that getter's fixed answer. MissingIsNull is virtual, and a backend
  // can turn this into true.
  bool GetIsNull(const char* szCN) override {
    long col = FindColumn(szCN);
    return col >= 0 ? GetIsNull(col) : MissingIsNull();
  }

  // The index of the column a by-name read names, or -1 (a backend may record the miss).
  virtual long FindColumn(const char* szCN) = 0;

 protected:
  // What GetString by a name of no column leaves in the buffer: nothing.
  virtual void MissingString(char* szBuffer, int nBufSize) {}
  // What GetIsNull by a name of no column answers: false.
  virtual bool MissingIsNull() { return false; }
};

// The declarations of a backend set: every IVdoSet operation but the by-name getters, which
// CVdoSetBase supplies, in IVdoSet's order.
#define ZU_VDOSET_OPERATIONS                                                                   \
  using CVdoSetBase::GetBool;                                                                  \
  using CVdoSetBase::GetByte;                                                                  \
  using CVdoSetBase::GetInt16;                                                                 \
  using CVdoSetBase::GetInt32;                                                                 \
  using CVdoSetBase::GetFloat;                                                                 \
  using CVdoSetBase::GetDouble;                                                                \
  using CVdoSetBase::GetString;                                                                \
  using CVdoSetBase::GetByteCount;                                                             \
  using CVdoSetBase::GetBinary;                                                                \
  using CVdoSetBase::GetTime;                                                                  \
  using CVdoSetBase::GetIsNull;                                                                \
  void Init(HVDOCon hVdoCon, const char* szTableName) override;                                \
  void UnInit() override;                                                                      \
  void InitStoreProc(HVDOCon hVdoCon, const char* szStoreProcName) override;                   \
  void UnInitStoreProc() override;                                                             \
  void GetTableName(char* pszTableName) override;                                              \
  int Query(const char* szCondition, const char* szOrderby) override;                          \
  bool MoveNext() override;                                                                    \
  int GetRecordCount() override;                                                               \
  bool IsReachEnd() override;                                                                  \
  int GetColumCount() override;                                                                \
  bool GetColumName(long lIndex, char* szBuffer, int nBufSize) override;                       \
  bool GetColumInfo(long lIndex, char* szName, int nBufSize, VT_EDbDataType& dbType) override; \
  bool GetBool(long lIndex) override;                                                          \
  char GetByte(long lIndex) override;                                                          \
  short GetInt16(long lIndex) override;                                                        \
  int GetInt32(long lIndex) override;                                                          \
  float GetFloat(long lIndex) override;                                                        \
  double GetDouble(long lIndex) override;                                                      \
  void GetString(long lIndex, char* szBuffer, int nBufSize) override;                          \
  int GetByteCount(long lIndex) override;                                                      \
  void GetBinary(long lIndex, char* szBuffer) override;                                        \
  ZuSystemTime GetTime(long lIndex) override;                                                  \
  bool GetIsNull(long lIndex) override;                                                        \
  void PutBool(long lIndex, bool bValue) override;                                             \
  void PutByte(long lIndex, char cValue) override;                                             \
  void PutInt16(long lIndex, short sValue) override;                                           \
  void PutInt32(long lIndex, int nValue) override;                                             \
  void PutFloat(long lIndex, float fValue) override;                                           \
  void PutDouble(long lIndex, double dValue) override;                                         \
  void PutString(long lIndex, const char* szValue) override;                                   \
  void PutBinary(long lIndex, const char* szBuffer, int nBufLength) override;                  \
  void PutTime(long lIndex, ZuSystemTime tmValue) override;                                    \
  void PutBool(const char* szCN, bool bValue) override;                                        \
  void PutByte(const char* szCN, char cValue) override;                                        \
  void PutInt16(const char* szCN, short sValue) override;                                      \
  void PutInt32(const char* szCN, int nValue) override;                                        \
  void PutFloat(const char* szCN, float fValue) override;                                      \
  void PutDouble(const char* szCN, double dValue) override;                                    \
  void PutString(const char* szCN, const char* szValue) override;                              \
  void PutBinary(const char* szCN, const char* szBuffer, int nBufLength) override;             \
  void PutTime(const char* szCN, ZuSystemTime tmValue) override;                               \
  bool PutBoolParam(const char* szCN, ZuParamDirectEnum Direction, long Size, bool Value)      \
      override;                                                                                \
  bool PutByteParam(const char* szCN, ZuParamDirectEnum Direction, long Size, char Value)      \
      override;                                                                                \
  bool PutInt16Param(const char* szCN, ZuParamDirectEnum Direction, long Size, short Value)    \
      override;                                                                                \
  bool PutInt32Param(const char* szCN, ZuParamDirectEnum Direction, long Size, int Value)      \
      override;                                                                                \
  bool PutFloatParam(const char* szCN, ZuParamDirectEnum Direction, long Size, float Value)    \
      override;                                                                                \
  bool PutDoubleParam(const char* szCN, ZuParamDirectEnum Direction, long Size, double Value)  \
      override;                                                                                \
  bool PutStringParam(const char* szCN, ZuParamDirectEnum Direction, long Size,                \
                      const char* Value) override;                                             \
  bool PutBinaryParam(const char* szCN, ZuParamDirectEnum Direction, long Size,                \
                      const char* Value) override;                                             \
  bool PutTimeParam(const char* szCN, ZuParamDirectEnum Direction, long Size,                  \
                    ZuSystemTime Value) override;                                              \
  bool GetBoolParam(const char* szCN) override;                                                \
  char GetByteParam(const char* szCN) override;                                                \
  short GetInt16Param(const char* szCN) override;                                              \
  int GetInt32Param(const char* szCN) override;                                                \
  float GetFloatParam(const char* szCN) override;                                              \
  double GetDoubleParam(const char* szCN) override;                                            \
  void GetStringParam(const char* szCN, char* szBuffer, int nBufSize) override;                \
  int GetByteCountParam(const char* szCN) override;                                            \
  void GetBinaryParam(const char* szCN, char* szBuffer) override;                              \
  ZuSystemTime GetTimeParam(const char* szCN) override;                                        \
  bool GetIsNullParam(const char* szCN) override;                                              \
  void AddNewBegin() override;                                                                 \
  void AddNewEnd() override;                                                                   \
  bool UpdateBySQL(const char* szContent) override;                                            \
  int Delete(const char* szCondition) override;                                                \
  void OpenRW(const char* szSQL) override;                                                     \
  bool ExecuteSQL(const char* szSQL) override;                                                 \
  bool ExecuteStoreProc() override;                                                            \
  bool IsError() override;                                                                     \
  void GetLastError(int& nCode, char* szDiscBuf, int nBufSize) override;                       \
  const char* GetLastSQL() override;

#endif
