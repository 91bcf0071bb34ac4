// Container XML readers on arbitrary text: Get (with a registered structure), GetDC and
// GetSDS. A text that reads and writes back must read again to the same member names and tags.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "types/ZuDCXMLAssist.h"
#include "types/ZuSelfDescribStruct.h"
#include "xml/ZuXml.h"

namespace {

// Feeds one text to the three container readers in turn, after a probe parse has turned away
// documents with oversized Len attributes. Get is checked hardest: what it reads is written with
// Set, read again and compared by SameShape. GetDC and GetSDS mainly have to survive the text.
// FuzzRecord gives the readers a registered structure to fill through its member table, and a
// failed check aborts so that the fuzzer keeps the input.
void Check(bool ok) {
  if (!ok) abort();
}

// A registered structure "FuzzRecord": an int, a string, an 8-byte block, an int array of two
// and a nested container.
class FuzzRecord : public CZuSelfDescribStructImpl {
 public:
  FuzzRecord() : m_sub("") { memset(m_raw, 0, sizeof m_raw); }
  const char* RTSName() override { return "FuzzRecord"; }
  const MSG_ARRAY* GetMemberArr() override;

  int m_n = 0;
  std::string m_s;
  char m_raw[8];
  int m_arr[2] = {0, 0};
  DataContainer m_sub;

  // The getters follow two conventions: GetN, GetS and GetRaw write the value into the storage p
  // points to, while GetArr and GetSub redirect p to the member itself.
  void GetN(void*& p) { *(int*)p = m_n; }
  void SetN(void* p) { m_n = *(int*)p; }
  void GetS(void*& p) { *(std::string*)p = m_s; }
  void SetS(void* p) { m_s = *(std::string*)p; }
  void GetRaw(void*& p) { memcpy(p, m_raw, sizeof m_raw); }
  void SetRaw(void* p) { memcpy(m_raw, p, sizeof m_raw); }
  void GetArr(void*& p) { p = m_arr; }
  void SetArr(void* p) { memcpy(m_arr, p, sizeof m_arr); }
  void GetSub(void*& p) { p = static_cast<IDataContainer*>(&m_sub); }
  void SetSub(void* p) { m_sub.Copy(static_cast<IDataContainer*>(p)); }
};

// The casts turn FuzzRecord's member functions into the base's pointer types, which is what the
// table stores.
#define ENTRY(name, type, len, get, set)                                                       \
  {                                                                                            \
    DCMemInfo(name, type, len), static_cast<GetMemP>(&FuzzRecord::get),                        \
        static_cast<SetMemP>(&FuzzRecord::set)                                                 \
  }

// The table is static because callers receive a pointer to it. The length is 8 for the bytes of
// Raw but 2 for the elements of Arr, and the DC_TYPE_END entry closes the list.
const MSG_ARRAY* FuzzRecord::GetMemberArr() {
  static const MSG_ARRAY_ENTRY kEntries[] = {
      ENTRY("N", DC_TYPE_INT, 1, GetN, SetN),
      ENTRY("S", DC_TYPE_STRING, 1, GetS, SetS),
      ENTRY("Raw", DC_TYPE_BINARY, 8, GetRaw, SetRaw),
      ENTRY("Arr", DC_TYPE_INT | DC_TYPE_ARRAY, 2, GetArr, SetArr),
      ENTRY("Sub", DC_TYPE_CONTAINER, 1, GetSub, SetSub),
      {DCMemInfo("", DC_TYPE_END, 0), nullptr, nullptr},
  };
  static const MSG_ARRAY kArray = {nullptr, kEntries};
  return &kArray;
}

IZuRunTimeStruct* NewFuzzRecord() { return new FuzzRecord(); }
// Registration happens in this object's constructor, during static initialisation and so before
// the first input is run.
CRunTimeStructRegistor g_registor("FuzzRecord", &NewFuzzRecord);

// Byte blocks take the size their Len attribute names: texts naming huge blocks only measure
// the machine's memory, so they are left out.
bool NamesHugeLength(CSProXml& doc, ZUZUNodePtr node, int depth) {
  // Siblings are walked in the loop and children by recursion, which the depth limit bounds. A Len
  // of exactly 1048576 still passes; 1048577 does not.
  for (; node != nullptr; node = doc.GetNextSiblingNode(node)) {
    int len = 0;
    if (doc.GetAttributeValue(node, "Len", len) && len > (1 << 20)) return true;
    if (depth < 300 && NamesHugeLength(doc, doc.GetFirstChildNode(node), depth + 1)) return true;
  }
  return false;
}

typedef std::unique_ptr<IDataContainer> Owned;

void SameShape(IDataContainer* a, IDataContainer* b) {
  // Members are compared by position, so their order must survive as well. Values are not
  // compared.
  Check(a->GetMemberCount() == b->GetMemberCount());
  for (unsigned i = 0; i < a->GetMemberCount(); ++i) {
    DCMemInfo x, y;
    Check(a->GetMemberInfo(i, x) == ZU_ErrSuccess);
    Check(b->GetMemberInfo(i, y) == ZU_ErrSuccess);
    Check(strcmp(x.sMemName, y.sMemName) == 0);
    Check(x.nType == y.nType);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text((const char*)data, size);
  {
    CSProXml probe;
    if (probe.LoadFromXML(text.c_str()) && NamesHugeLength(probe, probe.GetRootNode(), 0)) {
      return 0;
    }
  }
  std::string buf = text;  // NUL-terminated, writable

  IDataContainer* got = nullptr;
  ZuErr r = ICZuDCXMLAssist::Get(got, &buf[0]);
  // Ownership is taken before the result is checked, because only ZU_ErrNullReturn is required to
  // leave got null.
  Owned first(got);
  Check(r == ZU_ErrSuccess || r == ZU_ErrNullReturn || r == ZU_ErrParamerErr);
  if (r == ZU_ErrNullReturn) Check(got == nullptr);

  if (r == ZU_ErrSuccess && got != nullptr) {
    char* out = nullptr;
    // Set may refuse a container that Get produced, but then it must leave out null. On success
    // the text is the caller's to release with delete[].
    if (ICZuDCXMLAssist::Set(got, out) == ZU_ErrSuccess) {
      Check(out != nullptr);
      std::unique_ptr<char[]> outOwner(out);
      IDataContainer* again = nullptr;
      Check(ICZuDCXMLAssist::Get(again, out) == ZU_ErrSuccess);
      Owned second(again);
      Check(again != nullptr);
      SameShape(got, again);
    } else {
      Check(out == nullptr);
    }
  }

  // Get received a writable buffer, so each later reader starts from a fresh copy of the input.
  buf = text;
  IDataContainer* dc = nullptr;
  r = ICZuDCXMLAssist::GetDC(dc, &buf[0]);
  Owned dcOwner(dc);

  buf = text;
  FuzzRecord rec;
  IDataContainer* sds = &rec;
  ICZuDCXMLAssist::GetSDS(sds, &buf[0]);
  // GetSDS takes the pointer by reference but must fill the given structure, not replace it. The
  // record lives on the stack, hence no owner.
  Check(sds == &rec);
  return 0;
}
