#ifndef ZU_TYPES_ZUDATACONTAINER_H
#define ZU_TYPES_ZUDATACONTAINER_H

// The data container: a record of named members that the libraries hand to each other.
// Each member has a name, a type tag (types/ZuDataTypes.h), an element count and an index.
//
// IDataContainer is the interface; other libraries call it through the virtual table, so the
// order of the virtual operations below is part of the interface between libraries: do not
// reorder, insert or remove any.
//
// DataContainer is the general container. Its rules:
// - Names are trimmed of blanks (0x20) when set and compared without regard to ASCII case;
//   the second byte of a GBK character is never folded. At most 63 bytes are stored; a
//   longer name is cut before the last character that does not fit whole. The typed getters
//   take the name as given (not trimmed).
// - Indexes run 0 .. count-1 in order of first insertion; replacing a member keeps its index;
//   destroying one moves the higher ones down.
// - Results: 0 done, 1 null container value, 2 bad argument, 4 member missing, 8 out of
//   memory, 10 (ZU_ErrVersionNotSupport) every by-index get or set and both variant
//   operations, 23 (Zu_ErrEmpty) null or blank name, zero count, null array. A failed set
//   changes nothing.
// - Getters do not check the tag: a block is read as the type asked for, but never beyond its
//   end (bytes past the end read as zero; a string stops at the block's end). Only the
//   container getters check the tag: asking a container for a member of another kind, or a
//   plain value from a container member, answers 2.
// - Pointers handed out by getters point into the container and stay valid until that member
//   is replaced or destroyed.
// - Each container has its own recursive lock, held for each single operation. Copy takes a
//   snapshot of the source under the source's lock, releases it, then merges under its own:
//   no operation holds the locks of two containers that do not own each other, and a nested
//   container takes its lock only while its owner's is held, never the other way round.

#include <string>

#include "os/ZuErr.h"
#include "os/ZuExport.h"
#include "os/ZuTypes.h"
#include "types/ZuDataTypes.h"
#include "types/ZuRunTimeStruct.h"
#include "types/ZuVariant.h"

// A member's descriptor. 76 bytes on every target.
typedef struct ZU_API _DCMemInfo {
  char sMemName[64];   // NUL-terminated, at most 63 bytes
  unsigned int nType;  // type tag bits
  unsigned int nLen;   // elements; string: bytes with the NUL; byte block: bytes
  unsigned int nIndex;

  _DCMemInfo();
  // Copies the name (cut to 63 bytes); a null name gives "".
  _DCMemInfo(const char* szName);
  // A complete descriptor, for the member tables of self-describing structures.
  _DCMemInfo(const char* szName, unsigned int type, unsigned int len, unsigned int index = 0)
      : _DCMemInfo(szName) {
    nType = type;
    nLen = len;
    nIndex = index;
  }
  operator int() const { return (int)nIndex; }
  operator const char*() const { return sMemName; }
  // Case-insensitive (ASCII, GBK-aware) order of the names.
  bool operator<(const _DCMemInfo& other) const;
} DCMemInfo;

#ifdef __cplusplus
static_assert(sizeof(DCMemInfo) == 76, "the member descriptor is 76 bytes");
#endif

class ZU_API IDataContainer : public IZuRunTimeStruct {
 public:
  virtual unsigned int GetMemberCount() = 0;
  virtual ZuErr GetMemberInfo(unsigned int nIndex, DCMemInfo& info) = 0;
  virtual ZuErr GetMemberInfo(const char* szName, DCMemInfo& info) = 0;
  virtual ZuErr DestoryMember(unsigned int nIndex) = 0;
  virtual ZuErr DestoryMember(const char* szName) = 0;

  virtual ZuErr SetMember(const char* szName, int nValue) = 0;
  virtual ZuErr GetMember(const char* szName, int& nValue) = 0;
  virtual ZuErr SetMember(const char* szName, float fValue) = 0;
  virtual ZuErr GetMember(const char* szName, float& fValue) = 0;
  virtual ZuErr SetMember(const char* szName, std::string sValue) = 0;
  virtual ZuErr GetMember(const char* szName, std::string& sValue) = 0;
  virtual ZuErr SetMember(const char* szName, char* pValue, unsigned int uSize) = 0;
  virtual ZuErr GetMember(const char* szName, char*& pValue, unsigned int& uSize) = 0;
  virtual ZuErr SetMember(const char* szName, ZuSystemTime stValue) = 0;
  virtual ZuErr GetMember(const char* szName, ZuSystemTime& stValue) = 0;
  virtual ZuErr SetMember(const char* szName, bool bValue) = 0;
  virtual ZuErr GetMember(const char* szName, bool& bValue) = 0;
  virtual ZuErr SetMember(const char* szName, ZuVariant vValue) = 0;
  virtual ZuErr GetMember(const char* szName, ZuVariant& vValue) = 0;

  virtual ZuErr SetMember(unsigned int nIndex, int nValue) = 0;
  virtual ZuErr GetMember(unsigned int nIndex, int& nValue) = 0;
  virtual ZuErr SetMember(unsigned int nIndex, float fValue) = 0;
  virtual ZuErr GetMember(unsigned int nIndex, float& fValue) = 0;
  virtual ZuErr SetMember(unsigned int nIndex, std::string sValue) = 0;
  virtual ZuErr GetMember(unsigned int nIndex, std::string& sValue) = 0;
  virtual ZuErr SetMember(unsigned int nIndex, char* pValue, unsigned int uSize) = 0;
  virtual ZuErr GetMember(unsigned int nIndex, char*& pValue, unsigned int& uSize) = 0;
  virtual ZuErr SetMember(unsigned int nIndex, ZuSystemTime stValue) = 0;
  virtual ZuErr GetMember(unsigned int nIndex, ZuSystemTime& stValue) = 0;
  virtual ZuErr SetMember(unsigned int nIndex, bool bValue) = 0;
  virtual ZuErr GetMember(unsigned int nIndex, bool& bValue) = 0;
  virtual ZuErr SetMember(unsigned int nIndex, ZuVariant vValue) = 0;
  virtual ZuErr GetMember(unsigned int nIndex, ZuVariant& vValue) = 0;

  virtual ZuErr SetMember(const char* szName, IDataContainer* pValue) = 0;
  virtual ZuErr SetMember(unsigned int nIndex, IDataContainer* pValue) = 0;
  virtual ZuErr GetMember(const char* szName, IDataContainer*& pValue) = 0;
  virtual ZuErr GetMember(unsigned int nIndex, IDataContainer*& pValue) = 0;

  virtual ZuErr SetMember(const char* szName, IDataContainer** pValue, unsigned int nCount) = 0;
  virtual ZuErr SetMember(unsigned int nIndex, IDataContainer** pValue, unsigned int nCount) = 0;
  virtual ZuErr GetMember(const char* szName, IDataContainer**& pValue, unsigned int& nCount) = 0;
  virtual ZuErr GetMember(unsigned int nIndex, IDataContainer**& pValue, unsigned int& nCount) = 0;

  virtual ZuErr SetMember(const char* szName, int* pValue, unsigned int nCount) = 0;
  virtual ZuErr SetMember(const char* szName, float* pValue, unsigned int nCount) = 0;
  virtual ZuErr SetMember(const char* szName, ZuSystemTime* pValue, unsigned int nCount) = 0;
  virtual ZuErr SetMember(const char* szName, bool* pValue, unsigned int nCount) = 0;
  virtual ZuErr GetMember(const char* szName, int*& pValue, unsigned int& nCount) = 0;
  virtual ZuErr GetMember(const char* szName, float*& pValue, unsigned int& nCount) = 0;
  virtual ZuErr GetMember(const char* szName, ZuSystemTime*& pValue, unsigned int& nCount) = 0;
  virtual ZuErr GetMember(const char* szName, bool*& pValue, unsigned int& nCount) = 0;

  virtual ZuErr SetMember(unsigned int nIndex, int* pValue, unsigned int nCount) = 0;
  virtual ZuErr SetMember(unsigned int nIndex, float* pValue, unsigned int nCount) = 0;
  virtual ZuErr SetMember(unsigned int nIndex, ZuSystemTime* pValue, unsigned int nCount) = 0;
  virtual ZuErr SetMember(unsigned int nIndex, bool* pValue, unsigned int nCount) = 0;
  virtual ZuErr GetMember(unsigned int nIndex, int*& pValue, unsigned int& nCount) = 0;
  virtual ZuErr GetMember(unsigned int nIndex, float*& pValue, unsigned int& nCount) = 0;
  virtual ZuErr GetMember(unsigned int nIndex, ZuSystemTime*& pValue, unsigned int& nCount) = 0;
  virtual ZuErr GetMember(unsigned int nIndex, bool*& pValue, unsigned int& nCount) = 0;

  // Merges the source's members into this container.
  virtual ZuErr Copy(IDataContainer* pSrc) = 0;
  virtual const char* Name() = 0;
};

class DataContainerImpl;

class ZU_API DataContainer : public IDataContainer {
 public:
  // A null name leaves the container unnamed; at most 63 bytes are kept.
  DataContainer(const char* szName);
  ~DataContainer() override;

  const char* RTSName() override;  // always ""

  unsigned int GetMemberCount() override;
  ZuErr GetMemberInfo(unsigned int nIndex, DCMemInfo& info) override;
  ZuErr GetMemberInfo(const char* szName, DCMemInfo& info) override;
  ZuErr DestoryMember(unsigned int nIndex) override;
  ZuErr DestoryMember(const char* szName) override;

  ZuErr SetMember(const char* szName, int nValue) override;
  ZuErr GetMember(const char* szName, int& nValue) override;
  ZuErr SetMember(const char* szName, float fValue) override;
  ZuErr GetMember(const char* szName, float& fValue) override;
  ZuErr SetMember(const char* szName, std::string sValue) override;
  ZuErr GetMember(const char* szName, std::string& sValue) override;
  ZuErr SetMember(const char* szName, char* pValue, unsigned int uSize) override;
  ZuErr GetMember(const char* szName, char*& pValue, unsigned int& uSize) override;
  ZuErr SetMember(const char* szName, ZuSystemTime stValue) override;
  ZuErr GetMember(const char* szName, ZuSystemTime& stValue) override;
  ZuErr SetMember(const char* szName, bool bValue) override;
  ZuErr GetMember(const char* szName, bool& bValue) override;
  ZuErr SetMember(const char* szName, ZuVariant vValue) override;
  ZuErr GetMember(const char* szName, ZuVariant& vValue) override;

  ZuErr SetMember(unsigned int nIndex, int nValue) override;
  ZuErr GetMember(unsigned int nIndex, int& nValue) override;
  ZuErr SetMember(unsigned int nIndex, float fValue) override;
  ZuErr GetMember(unsigned int nIndex, float& fValue) override;
  ZuErr SetMember(unsigned int nIndex, std::string sValue) override;
  ZuErr GetMember(unsigned int nIndex, std::string& sValue) override;
  ZuErr SetMember(unsigned int nIndex, char* pValue, unsigned int uSize) override;
  ZuErr GetMember(unsigned int nIndex, char*& pValue, unsigned int& uSize) override;
  ZuErr SetMember(unsigned int nIndex, ZuSystemTime stValue) override;
  ZuErr GetMember(unsigned int nIndex, ZuSystemTime& stValue) override;
  ZuErr SetMember(unsigned int nIndex, bool bValue) override;
  ZuErr GetMember(unsigned int nIndex, bool& bValue) override;
  ZuErr SetMember(unsigned int nIndex, ZuVariant vValue) override;
  ZuErr GetMember(unsigned int nIndex, ZuVariant& vValue) override;

  ZuErr SetMember(const char* szName, IDataContainer* pValue) override;
  ZuErr SetMember(unsigned int nIndex, IDataContainer* pValue) override;
  ZuErr GetMember(const char* szName, IDataContainer*& pValue) override;
  ZuErr GetMember(unsigned int nIndex, IDataContainer*& pValue) override;

  ZuErr SetMember(const char* szName, IDataContainer** pValue, unsigned int nCount) override;
  ZuErr SetMember(unsigned int nIndex, IDataContainer** pValue, unsigned int nCount) override;
  ZuErr GetMember(const char* szName, IDataContainer**& pValue, unsigned int& nCount) override;
  ZuErr GetMember(unsigned int nIndex, IDataContainer**& pValue, unsigned int& nCount) override;

  ZuErr SetMember(const char* szName, int* pValue, unsigned int nCount) override;
  ZuErr SetMember(const char* szName, float* pValue, unsigned int nCount) override;
  ZuErr SetMember(const char* szName, ZuSystemTime* pValue, unsigned int nCount) override;
  ZuErr SetMember(const char* szName, bool* pValue, unsigned int nCount) override;
  ZuErr GetMember(const char* szName, int*& pValue, unsigned int& nCount) override;
  ZuErr GetMember(const char* szName, float*& pValue, unsigned int& nCount) override;
  ZuErr GetMember(const char* szName, ZuSystemTime*& pValue, unsigned int& nCount) override;
  ZuErr GetMember(const char* szName, bool*& pValue, unsigned int& nCount) override;

  ZuErr SetMember(unsigned int nIndex, int* pValue, unsigned int nCount) override;
  ZuErr SetMember(unsigned int nIndex, float* pValue, unsigned int nCount) override;
  ZuErr SetMember(unsigned int nIndex, ZuSystemTime* pValue, unsigned int nCount) override;
  ZuErr SetMember(unsigned int nIndex, bool* pValue, unsigned int nCount) override;
  ZuErr GetMember(unsigned int nIndex, int*& pValue, unsigned int& nCount) override;
  ZuErr GetMember(unsigned int nIndex, float*& pValue, unsigned int& nCount) override;
  ZuErr GetMember(unsigned int nIndex, ZuSystemTime*& pValue, unsigned int& nCount) override;
  ZuErr GetMember(unsigned int nIndex, bool*& pValue, unsigned int& nCount) override;

  // Merges the source's members (int, float, string, byte block, time, bool, container and
  // the int, float, time, bool and container arrays; others are passed over) into this
  // container, replacing members of the same name. 2 for a null source or this container.
  ZuErr Copy(IDataContainer* pSrc) override;
  const char* Name() override;

 private:
  DataContainer(const DataContainer&) = delete;
  DataContainer& operator=(const DataContainer&) = delete;

  DataContainerImpl* m_pContainerImpl;
  char m_szRtsName[64];
  char m_szName[64];
};

// ---------------------------------------------------------------------------------------------
// The plain function interface: a handle is an IDataContainer* of any class. A null handle
// answers 2 (ZU_ErrParamerErr), as do a null name or out-pointer; other results are those of
// the container operation behind the function.
typedef IDataContainer* HDataContainer;

ZU_BEGIN_C
// A new DataContainer; NULL when memory runs out.
ZU_API HDataContainer zuInitContainer(const char* szName);
// Destroys through the virtual destructor; NULL is ignored.
ZU_API void zuDestoryContainer(HDataContainer hContainer);
ZU_API unsigned int zuBaseObjGetMemberCount(HDataContainer hContainer);
// szName receives the 64 bytes of the member name.
ZU_API ZuErr zuBaseObjGetMemberInfo(HDataContainer hContainer, unsigned int index, char* szName,
                                    unsigned int* pTypeEnum, int* pCount);
ZU_API ZuErr zuBaseObjDestoryMember(HDataContainer hContainer, const char* szCN);
// Merge the nested container (or element arrIndex of a container array) into pData, which
// stays the caller's.
ZU_API ZuErr zuBaseObjGetContainer(HDataContainer hContainer, const char* szCN,
                                   HDataContainer pData);
ZU_API ZuErr zuBaseObjGetContainerAt(HDataContainer hContainer, const char* szCN,
                                     unsigned int arrIndex, HDataContainer pData);
// Element 0 (or arrIndex) of a scalar or array member; 2 when the element does not lie
// inside the member's value (a scalar has only element 0).
ZU_API ZuErr zuBaseObjGetBool(HDataContainer hContainer, const char* szCN, bool* pData);
ZU_API ZuErr zuBaseObjGetInt32(HDataContainer hContainer, const char* szCN, int* pData);
ZU_API ZuErr zuBaseObjGetFloat(HDataContainer hContainer, const char* szCN, float* pData);
ZU_API ZuErr zuBaseObjGetTime(HDataContainer hContainer, const char* szCN, ZuSystemTime* pData);
ZU_API ZuErr zuBaseObjGetBoolAt(HDataContainer hContainer, const char* szCN,
                                unsigned int arrIndex, bool* pData);
ZU_API ZuErr zuBaseObjGetInt32At(HDataContainer hContainer, const char* szCN,
                                 unsigned int arrIndex, int* pData);
ZU_API ZuErr zuBaseObjGetFloatAt(HDataContainer hContainer, const char* szCN,
                                 unsigned int arrIndex, float* pData);
ZU_API ZuErr zuBaseObjGetTimeAt(HDataContainer hContainer, const char* szCN,
                                unsigned int arrIndex, ZuSystemTime* pData);
// The member's nLen (string: bytes with the NUL; byte block: bytes; others: elements).
ZU_API ZuErr zuBaseObjGetByteCount(HDataContainer hContainer, const char* szCN, int* pData);
// Copies the member's nLen bytes when nBufSize (as unsigned) holds them, else 2; no NUL added.
ZU_API ZuErr zuBaseObjGetBinary(HDataContainer hContainer, const char* szCN, char* szBuffer,
                                int nBufSize);
ZU_API ZuErr zuBaseObjGetString(HDataContainer hContainer, const char* szCN, char* szBuffer,
                                int nBufSize);
ZU_API ZuErr zuBaseObjSetContainer(HDataContainer hContainer, const char* szCN,
                                   HDataContainer hValue);
ZU_API ZuErr zuBaseObjSetContainerArray(HDataContainer hContainer, const char* szCN,
                                        HDataContainer* hValue, unsigned int arrCount);
ZU_API ZuErr zuBaseObjSetBool(HDataContainer hContainer, const char* szCN, bool bValue);
ZU_API ZuErr zuBaseObjSetInt32(HDataContainer hContainer, const char* szCN, int n32Value);
ZU_API ZuErr zuBaseObjSetFloat(HDataContainer hContainer, const char* szCN, float fValue);
ZU_API ZuErr zuBaseObjSetTime(HDataContainer hContainer, const char* szCN, ZuSystemTime stTime);
ZU_API ZuErr zuBaseObjSetBoolArray(HDataContainer hContainer, const char* szCN, bool* values,
                                   unsigned int arrCount);
ZU_API ZuErr zuBaseObjSetInt32Array(HDataContainer hContainer, const char* szCN, int* values,
                                    unsigned int arrCount);
ZU_API ZuErr zuBaseObjSetFloatArray(HDataContainer hContainer, const char* szCN, float* values,
                                    unsigned int arrCount);
ZU_API ZuErr zuBaseObjSetTimeArray(HDataContainer hContainer, const char* szCN,
                                   ZuSystemTime* values, unsigned int arrCount);
// A byte block (DC_TYPE_BINARY) of exactly nBufLength bytes; 0 answers 23, a negative length 2.
ZU_API ZuErr zuBaseObjSetBinary(HDataContainer hContainer, const char* szCN,
                                const char* szBuffer, int nBufLength);
ZU_API ZuErr zuBaseObjSetString(HDataContainer hContainer, const char* szCN, const char* szValue,
                                int nBufLength);
ZU_END_C

#endif
