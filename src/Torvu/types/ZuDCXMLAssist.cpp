// The container XML form: writer and readers over one CSProXml document per call.

#include "types/ZuDCXMLAssist.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ZuSafeFile.h"
#include "file/ZuFile.h"
#include "types/ZuDcText.h"
#include "types/ZuSelfDescribStruct.h"
#include "xml/ZuXml.h"

namespace {

// Turns a tree of data containers into an XML document and back. The writer gives each container a
// Name element, then one element per member carrying its type and length, and recurses into member
// containers. On the way back, Get looks the Name text up among the registered runtime structs: a
// known name gives an object that GetSDS fills by the object's own member list, and any other name
// goes to GetDC, which builds a DataContainer from the attributes in the document. Nested
// containers go through Get again, so both kinds can mix in one tree. The exported functions run
// one converter each and turn exceptions into an error code.
const char kNameElement[] = "Name";
const char kValueElement[] = "value";
const size_t kWriteTextMax = 1024;  // string and variant texts written
const size_t kReadTextMax = 1023;   // string and variant texts read
const size_t kRootNameMax = 511;    // registered names looked up
const size_t kMemberNameMax = 63;

// The text counts only up to its first NUL, even when the string holds more after it. CutLength
// then picks the length to keep under the limit.
std::string Cut(const std::string& s, size_t max) {
  size_t n = strlen(s.c_str());
  return s.substr(0, zu::dc::CutLength(s.c_str(), n, max));
}

// '&' starts a reference for the document: written as "&amp;" so that the text stays as is.
std::string EscapeAmp(const std::string& s) {
  // Texts without an ampersand go back unchanged. Otherwise each one is replaced, even where it
  // already begins a reference: the text &lt; is written as &amp;lt; and is not mistaken for a
  // "less than" sign.
  if (s.find('&') == std::string::npos) return s;
  std::string out;
  out.reserve(s.size() + 16);
  for (char c : s) {
    if (c == '&') {
      out += "&amp;";
    } else {
      out += c;
    }
  }
  return out;
}

// Frees the container read for a single nested member at the end of the loop pass, after SetMember
// as well as on an error. The code therefore depends on SetMember not holding on to the pointer.
typedef std::unique_ptr<IDataContainer> Owned;

}  // namespace

// Helpers kept out of line: their buffers stay out of the frames of the recursive readers.
#define ZU_DC_NOINLINE __attribute__((noinline))

// The converter: each public operation works on its own document; no state between calls.
class CZuDCXMLAssist {
 public:
  ZuErr SaveFile(IDataContainer* sds, const char* szFileName);
  ZuErr LoadFile(IDataContainer*& sds, const char* szFileName);
  // sds is both input and output here and in GetSDS: null asks for a new object by the registered
  // name, anything else must point to a live container, which is filled in place.
  ZuErr LoadSDS(IDataContainer*& sds, const char* szFileName);
  ZuErr LoadDC(IDataContainer*& sds, const char* szFileName);
  // On success buffer is a NUL-terminated block from new[], which the caller frees with delete[].
  ZuErr Set(IDataContainer* sds, char*& buffer);
  ZuErr Get(IDataContainer*& sds, char* buffer);
  ZuErr GetSDS(IDataContainer*& sds, char* buffer);
  ZuErr GetDC(IDataContainer*& sds, char* buffer);

 private:
  // The four workers.
  // level: that of the element the container's members go into (the root's is 1).
  ZuErr Set(CSProXml& doc, IDataContainer* c, ZUZUNodePtr parent, size_t level);
  // This reader and GetDC can return an error and still leave a partly filled container in out.
  // The caller owns it and has to delete it in both cases.
  ZuErr Get(CSProXml& doc, ZUZUNodePtr start, IDataContainer*& out);
  ZuErr GetSDS(CSProXml& doc, ZUZUNodePtr start, IDataContainer*& sds);
  ZuErr GetDC(CSProXml& doc, ZUZUNodePtr start, IDataContainer*& out);

  // Here level is that of node itself, one more than the level Set was called with.
  ZuErr WriteValue(CSProXml& doc, IDataContainer* c, const DCMemInfo& info, ZUZUNodePtr node,
                   size_t level);
  // Members that hold no container, written outside the frames of the recursive walk.
  static ZuErr WritePlainValue(CSProXml& doc, IDataContainer* c, const DCMemInfo& info,
                               ZUZUNodePtr node, size_t level) ZU_DC_NOINLINE;
  static bool SetText(CSProXml& doc, ZUZUNodePtr node, const std::string& text);
  static ZUZUNodePtr AddChild(CSProXml& doc, ZUZUNodePtr parent, const char* name);
  static std::string ReadText(CSProXml& doc, ZUZUNodePtr node, size_t max, bool* ok = nullptr) ZU_DC_NOINLINE;
  static std::string NameText(CSProXml& doc, ZUZUNodePtr start, size_t max) ZU_DC_NOINLINE;
  static int Attr(CSProXml& doc, ZUZUNodePtr node, const char* name, bool* present = nullptr);
  static std::vector<ZUZUNodePtr> Children(CSProXml& doc, ZUZUNodePtr node, size_t limit) ZU_DC_NOINLINE;
  static ZUZUNodePtr FindMember(CSProXml& doc, ZUZUNodePtr start, const char* name) ZU_DC_NOINLINE;
  static int ReadInt(CSProXml& doc, ZUZUNodePtr node);
  static float ReadFloat(CSProXml& doc, ZUZUNodePtr node);
  static ZuSystemTime ReadTime(CSProXml& doc, ZUZUNodePtr node);
  ZuErr ReadContainerArray(CSProXml& doc, const std::vector<ZUZUNodePtr>& items,
                           std::vector<IDataContainer*>& out);
  // Members that hold no container, read outside the frames of the recursive walk so that
  // those stay small (a document may be ZU_XML_MAX_DEPTH levels deep).
  static ZuErr ReadPlainMember(CSProXml& doc, DataContainer* dc, ZUZUNodePtr node, int type,
                               int len, const char* nm) ZU_DC_NOINLINE;
  static ZuErr ReadPlainSdsMember(CSProXml& doc, IDataContainer* sds, ZUZUNodePtr node,
                                  const DCMemInfo& info) ZU_DC_NOINLINE;
  static bool MemberName(CSProXml& doc, ZUZUNodePtr node, std::string& name) ZU_DC_NOINLINE;
  static bool SdsMemberInfo(IDataContainer* sds, unsigned i, std::string& name,
                            unsigned& type, unsigned& len) ZU_DC_NOINLINE;
};

// ---------------------------------------------------------------------------------------------
// Helpers

bool CZuDCXMLAssist::SetText(CSProXml& doc, ZUZUNodePtr node, const std::string& text) {
  // Container texts take this way. Numbers and the "1" or "0" of a bool hold no ampersand and go
  // straight to the document.
  return doc.SetText(node, EscapeAmp(text).c_str()) != 0;
}

// Null covers both a node that could not be created and one that could not be appended, so callers
// need a single test.
ZUZUNodePtr CZuDCXMLAssist::AddChild(CSProXml& doc, ZUZUNodePtr parent, const char* name) {
  ZUZUNodePtr node = doc.CreateNode(name);
  if (node == nullptr) return nullptr;
  if (!doc.AppendNode(parent, node)) return nullptr;
  return node;
}

// Gives an empty string for a null node, so callers may pass the result of a failed search
// straight in.
std::string CZuDCXMLAssist::ReadText(CSProXml& doc, ZUZUNodePtr node, size_t max, bool* ok) {
  char small[256];
  int recv = 0;
  if (ok) *ok = false;
  if (node == nullptr) return std::string();
  if (!doc.GetText(node, small, (int)sizeof(small), recv)) return std::string();
  if (ok) *ok = true;
  std::string text;
  // recv is taken as the buffer size the whole text needs. At 256 or less the first call already
  // delivered it; at 300, say, a second call fetches it into a heap buffer of 300 bytes.
  if (recv <= (int)sizeof(small)) {
    text = small;
  } else {
    std::vector<char> big((size_t)recv);
    if (!doc.GetText(node, big.data(), recv)) return std::string();
    text = big.data();
  }
  return Cut(text, max);
}

// A container without a Name element yields an empty name, not an error.
std::string CZuDCXMLAssist::NameText(CSProXml& doc, ZUZUNodePtr start, size_t max) {
  return ReadText(doc, doc.FindNode_ByName(start, kNameElement), max);
}

// A missing attribute and a stored 0 both return 0; callers that must tell them apart pass
// present.
int CZuDCXMLAssist::Attr(CSProXml& doc, ZUZUNodePtr node, const char* name, bool* present) {
  int v = 0;
  int got = doc.GetAttributeValue(node, name, v);
  if (present) *present = got != 0;
  return got ? v : 0;
}

// The node's children in order (every kind of node counts), at most `limit` of them.
std::vector<ZUZUNodePtr> CZuDCXMLAssist::Children(CSProXml& doc, ZUZUNodePtr node, size_t limit) {
  std::vector<ZUZUNodePtr> out;
  // The limit often comes from a Len attribute, so it only stops the walk and reserves no memory.
  // A Len of 2000000000 over three child nodes gives three entries, and the caller then refuses
  // the short list.
  for (ZUZUNodePtr c = doc.GetFirstChildNode(node); c != nullptr && out.size() < limit;
       c = doc.GetNextSiblingNode(c)) {
    out.push_back(c);
  }
  return out;
}

// The member's element among the direct children; a member called like the leading Name
// element is the next element of that name.
ZUZUNodePtr CZuDCXMLAssist::FindMember(CSProXml& doc, ZUZUNodePtr start, const char* name) {
  ZUZUNodePtr node = doc.FindNode_ByName(start, name);
  if (node == nullptr || strcmp(name, kNameElement) != 0) return node;
  // Set puts a Type attribute on member elements but not on the leading Name element. A hit that
  // has one is therefore the member itself, and a hit without one sends the search on to the later
  // siblings.
  bool typed = false;
  Attr(doc, node, "Type", &typed);
  if (typed) return node;
  char buf[kMemberNameMax + 2];
  for (node = doc.GetNextSiblingNode(node); node != nullptr; node = doc.GetNextSiblingNode(node)) {
    if (doc.IsDomElement(node) && doc.GetName(node, buf, (int)sizeof(buf)) &&
        strcmp(buf, name) == 0) {
      return node;
    }
  }
  return nullptr;
}

// -1 stands for a missing node as well as for text that does not read as a number. Callers that
// want a bool test for > 0, so both cases come out as false.
int CZuDCXMLAssist::ReadInt(CSProXml& doc, ZUZUNodePtr node) {
  int v = -1;
  if (node == nullptr || !doc.GetText(node, v)) return -1;
  return v;
}

// The document is asked for a double, which is then narrowed. A missing or unreadable value gives
// -1, as in ReadInt.
float CZuDCXMLAssist::ReadFloat(CSProXml& doc, ZUZUNodePtr node) {
  double v = -1.0;
  if (node == nullptr || !doc.GetText(node, v)) return -1.0f;
  return (float)v;
}

ZuSystemTime CZuDCXMLAssist::ReadTime(CSProXml& doc, ZUZUNodePtr node) {
  ZuSystemTime t;
  // Zeroed first, so that a missing node gives an all-zero time and not stack contents.
  memset(&t, 0, sizeof(t));
  if (node != nullptr) doc.GetText(node, t);
  // The day of the week is dropped whatever the document held, so a time read here has 0 in that
  // field.
  t.wDayOfWeek = 0;
  return t;
}

// ---------------------------------------------------------------------------------------------
// Writing

ZuErr CZuDCXMLAssist::Set(CSProXml& doc, IDataContainer* c, ZUZUNodePtr parent, size_t level) {
  if (c == nullptr) return ZU_ErrParamerErr;
  // The Name and member elements one level down: no deeper than a document may be read.
  if (level + 1 > ZU_XML_MAX_DEPTH) return ZU_ErrParamerErr;
  const char* rts = c->RTSName();
  // The registered name goes first because Get uses the Name text to find the class again. The
  // container's own name serves only when there is no registered one.
  const char* name = (rts != nullptr && rts[0] != 0) ? rts : c->Name();
  if (name == nullptr) name = "";
  // Only the root makes an element of its own, named after the container. A nested container
  // writes into the member or "value" element its parent already made.
  ZUZUNodePtr elem = parent != nullptr ? parent : doc.CreateRootNode(name);
  if (elem == nullptr) return ZU_ErrParamerErr;
  ZUZUNodePtr nameNode = AddChild(doc, elem, kNameElement);
  if (nameNode == nullptr || !SetText(doc, nameNode, name)) return ZU_ErrParamerErr;

  // First pass: the member elements with their attributes, kept for the second pass.
  unsigned count = c->GetMemberCount();
  std::vector<ZUZUNodePtr> nodes;
  // Filled in the first pass and used again in the second, so the entries of infos and nodes must
  // stay in step by index.
  std::vector<DCMemInfo> infos(count);
  nodes.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    DCMemInfo& info = infos[i];
    if (c->GetMemberInfo(i, info) != ZU_ErrSuccess) return ZU_ErrParamerErr;
    // Ends the name inside its array even if GetMemberInfo filled the array to the last byte.
    info.sMemName[sizeof(info.sMemName) - 1] = 0;
    ZUZUNodePtr node = AddChild(doc, elem, info.sMemName);
    if (node == nullptr) return ZU_ErrParamerErr;
    // GetDC rebuilds a member from Type, which keeps the array flag, and Len. GetSDS takes both
    // from the object's own member list instead.
    if (!doc.SetAttribute(node, "Type", (int)info.nType) ||
        !doc.SetAttribute(node, "Len", (int)info.nLen) ||
        !doc.SetAttribute(node, "Index", (int)i)) {
      return ZU_ErrParamerErr;
    }
    nodes.push_back(node);
  }
  // Second pass: the values, through the element handles of the first pass (a member may be
  // called like the Name element).
  for (unsigned i = 0; i < count; ++i) {
    // The member elements sit one level below the element that holds the container.
    ZuErr r = WriteValue(doc, c, infos[i], nodes[i], level + 1);
    if (r != ZU_ErrSuccess) return r;
  }
  return ZU_ErrSuccess;
}

// Nested containers are written here, by recursion through Set: one frame of each per level.
ZuErr CZuDCXMLAssist::WriteValue(CSProXml& doc, IDataContainer* c, const DCMemInfo& info,
                                 ZUZUNodePtr node, size_t level) {
  const char* name = info.sMemName;
  const unsigned kind = info.nType & ~(unsigned)DC_TYPE_ARRAY;
  const bool array = (info.nType & DC_TYPE_ARRAY) != 0;
  // These kinds win over the container bit when a type carries both. Strings and binaries are left
  // out for arrays, since WritePlainValue has no array form for them. The readers build the same
  // kind of mask, and a change here has to be matched there.
  const unsigned plain = DC_TYPE_INT | DC_TYPE_FLOAT | DC_TYPE_BOOL | DC_TYPE_TIME |
                         (array ? 0u : (unsigned)(DC_TYPE_STRING | DC_TYPE_BINARY));
  // A type without the container bit goes this way too, even if no branch there knows it; its
  // element then stays without a value.
  if ((kind & plain) || !(kind & DC_TYPE_CONTAINER)) {
    return WritePlainValue(doc, c, info, node, level);
  }
  if (array) {
    if (level + 1 > ZU_XML_MAX_DEPTH) return ZU_ErrParamerErr;  // the "value" elements
    unsigned n = 0;
    IDataContainer** p = nullptr;
    // An array that cannot be fetched leaves its element without children, and the write goes on
    // with the next member.
    if (c->GetMember(name, p, n) != ZU_ErrSuccess || p == nullptr) return ZU_ErrSuccess;
    for (unsigned k = 0; k < n; ++k) {
      ZUZUNodePtr v = AddChild(doc, node, kValueElement);
      if (v == nullptr) return ZU_ErrParamerErr;
      // The empty "value" element stays in place, so later entries keep their position and the
      // number of children equals n.
      if (p[k] == nullptr) continue;
      ZuErr r = Set(doc, p[k], v, level + 1);
      if (r != ZU_ErrSuccess) return r;
    }
    return ZU_ErrSuccess;
  }
  IDataContainer* p = nullptr;
  // The level is passed on unchanged because the sub-container's members go directly into node. An
  // array entry has a "value" element in between and so passes level + 1.
  if (c->GetMember(name, p) == ZU_ErrSuccess && p != nullptr) return Set(doc, p, node, level);
  return ZU_ErrSuccess;
}

// Runs through the kinds in a fixed order, so a type with several bits set is written as the first
// that matches. A member GetMember does not deliver is left without a value and is no error; a
// document that refuses a value ends the write.
ZuErr CZuDCXMLAssist::WritePlainValue(CSProXml& doc, IDataContainer* c, const DCMemInfo& info,
                                      ZUZUNodePtr node, size_t level) {
  const char* name = info.sMemName;
  unsigned kind = info.nType & ~(unsigned)DC_TYPE_ARRAY;
  const ZuErr bad = ZU_ErrParamerErr;
  if (info.nType & DC_TYPE_ARRAY) {
    if (level + 1 > ZU_XML_MAX_DEPTH) return bad;  // the "value" elements
    unsigned n = 0;
    if (kind & DC_TYPE_INT) {
      int* p = nullptr;
      if (c->GetMember(name, p, n) != ZU_ErrSuccess || p == nullptr) return ZU_ErrSuccess;
      // n is the count GetMember reported, not the length in info.
      for (unsigned k = 0; k < n; ++k) {
        ZUZUNodePtr v = AddChild(doc, node, kValueElement);
        if (v == nullptr || !doc.SetText(v, p[k])) return bad;
      }
    } else if (kind & DC_TYPE_FLOAT) {
      float* p = nullptr;
      if (c->GetMember(name, p, n) != ZU_ErrSuccess || p == nullptr) return ZU_ErrSuccess;
      for (unsigned k = 0; k < n; ++k) {
        ZUZUNodePtr v = AddChild(doc, node, kValueElement);
        if (v == nullptr || !doc.SetText(v, (double)p[k])) return bad;
      }
    } else if (kind & DC_TYPE_BOOL) {
      bool* p = nullptr;
      if (c->GetMember(name, p, n) != ZU_ErrSuccess || p == nullptr) return ZU_ErrSuccess;
      for (unsigned k = 0; k < n; ++k) {
        ZUZUNodePtr v = AddChild(doc, node, kValueElement);
        // Written as text "1" or "0", which the readers take back through ReadInt and a test for >
        // 0.
        if (v == nullptr || !doc.SetText(v, p[k] ? "1" : "0")) return bad;
      }
    } else if (kind & DC_TYPE_TIME) {
      ZuSystemTime* p = nullptr;
      if (c->GetMember(name, p, n) != ZU_ErrSuccess || p == nullptr) return ZU_ErrSuccess;
      for (unsigned k = 0; k < n; ++k) {
        ZUZUNodePtr v = AddChild(doc, node, kValueElement);
        if (v == nullptr || !doc.SetText(v, p[k])) return bad;
      }
    }
    // Array kinds without a branch above, such as strings, also end here: the element keeps its
    // attributes but gets no "value" children. The readers pass over such arrays in the same way.
    return ZU_ErrSuccess;
  }
  if (kind & DC_TYPE_INT) {
    int v = 0;
    if (c->GetMember(name, v) == ZU_ErrSuccess && !doc.SetText(node, v)) return bad;
  } else if (kind & DC_TYPE_FLOAT) {
    float v = 0;
    if (c->GetMember(name, v) == ZU_ErrSuccess && !doc.SetText(node, (double)v)) return bad;
  } else if (kind & DC_TYPE_STRING) {
    std::string v;
    if (c->GetMember(name, v) == ZU_ErrSuccess && !SetText(doc, node, Cut(v, kWriteTextMax))) {
      return bad;
    }
  } else if (kind & DC_TYPE_BINARY) {
    // A zero-filled buffer of the member's length: classes whose accessor copies into the
    // caller's buffer write there; DataContainer hands out its own block instead.
    std::vector<char> buf((size_t)info.nLen + 1, 0);
    char* p = buf.data();
    unsigned n = info.nLen;
    if (c->GetMember(name, p, n) == ZU_ErrSuccess) {
      // A null or unchanged pointer means the data is in the local buffer, and its length is then
      // reset to the member's. Any other pointer leads to the container's own block, with the
      // length GetMember put in n.
      if (p == nullptr || p == buf.data()) {
        p = buf.data();
        n = info.nLen;
      }
      // Only the bytes before the first NUL are written. A member of four bytes 'a', 'b', 0, 'c'
      // becomes the text "ab", and neither the zero nor the 'c' reaches the document.
      if (!SetText(doc, node, std::string(p, strnlen(p, n)))) return bad;
    }
  } else if (kind & DC_TYPE_TIME) {
    ZuSystemTime v;
    memset(&v, 0, sizeof(v));
    if (c->GetMember(name, v) == ZU_ErrSuccess && !doc.SetText(node, v)) return bad;
  } else if (kind & DC_TYPE_BOOL) {
    bool v = false;
    if (c->GetMember(name, v) == ZU_ErrSuccess && !doc.SetText(node, v ? "1" : "0")) return bad;
  } else if (kind & DC_TYPE_VARIANT) {
    // Stored as its string form; the Type attribute still says variant.
    ZuVariant v;
    if (c->GetMember(name, v) == ZU_ErrSuccess &&
        !SetText(doc, node, Cut((std::string)v, kWriteTextMax))) {
      return bad;
    }
  }
  return ZU_ErrSuccess;
}

// ---------------------------------------------------------------------------------------------
// Reading

ZuErr CZuDCXMLAssist::Get(CSProXml& doc, ZUZUNodePtr start, IDataContainer*& out) {
  out = nullptr;
  if (start == nullptr) return ZU_ErrNullReturn;
  std::string name = NameText(doc, start, kRootNameMax);
  IZuRunTimeStruct* rts = IZuRunTimeStruct::CreateFromRTSName(name.c_str());
  // A name that is not registered is no error: the element is then read by its attributes alone.
  if (rts == nullptr) return GetDC(doc, start, out);
  // The registry can create runtime structs that are not data containers. Such an object is
  // deleted here, as no caller gets to see it.
  IDataContainer* dc = dynamic_cast<IDataContainer*>(rts);
  if (dc == nullptr) {
    delete rts;
    return ZU_ErrParamerErr;
  }
  // Must come before GetSDS, which fills a non-null object and would create a second one for null.
  // It also lets the caller delete the object if filling it fails.
  out = dc;
  return GetSDS(doc, start, out);
}

ZuErr CZuDCXMLAssist::ReadContainerArray(CSProXml& doc, const std::vector<ZUZUNodePtr>& items,
                                         std::vector<IDataContainer*>& out) {
  for (ZUZUNodePtr item : items) {
    IDataContainer* one = nullptr;
    ZuErr r = Get(doc, item, one);
    // Stored before the result is checked, so that an entry which failed halfway is freed along
    // with the others by the caller's DeleteAll.
    if (one != nullptr) out.push_back(one);
    if (r != ZU_ErrSuccess) return r;
  }
  return ZU_ErrSuccess;
}

namespace {

// Deletes the containers in the list when the scope ends, by return or by exception. It holds a
// reference, so it covers entries added after it was made, and it must be declared after the
// vector so that it is destroyed first.
struct DeleteAll {
  std::vector<IDataContainer*>& v;
  ~DeleteAll() {
    for (IDataContainer* c : v) delete c;
  }
};

}  // namespace

bool CZuDCXMLAssist::MemberName(CSProXml& doc, ZUZUNodePtr node, std::string& name) {
  char nameBuf[kMemberNameMax + 2];
  if (!doc.GetName(node, nameBuf, (int)sizeof(nameBuf))) return false;
  // Cut to 63 characters at most; the buffer has room for one more and the NUL.
  name = Cut(nameBuf, kMemberNameMax);
  return true;
}

// Here type and len come from the document's attributes, so both are checked before they size
// anything.
ZuErr CZuDCXMLAssist::ReadPlainMember(CSProXml& doc, DataContainer* dc, ZUZUNodePtr node,
                                      int type, int len, const char* nm) {
  unsigned kind = (unsigned)type & ~(unsigned)DC_TYPE_ARRAY;
  // A member the container could not take (memory ran out) fails the read.
  ZuErr set = ZU_ErrSuccess;
  if ((unsigned)type & DC_TYPE_ARRAY) {
    // Arrays of other kinds are passed over: the member is not added, and the read goes on.
    if (!(kind & (DC_TYPE_INT | DC_TYPE_FLOAT | DC_TYPE_BOOL | DC_TYPE_TIME))) {
      return ZU_ErrSuccess;
    }
    // Checked before the cast to size_t, which would turn -1 into a huge count.
    if (len < 0) return ZU_ErrParamerErr;
    std::vector<ZUZUNodePtr> items = Children(doc, node, (size_t)len);
    // Too few children fail the read, while extra ones are ignored: Len 3 over five children takes
    // the first three.
    if (items.size() < (size_t)len) return ZU_ErrParamerErr;
    unsigned n = (unsigned)len;
    if (kind & DC_TYPE_INT) {
      // At least one element, so that data() gives a usable pointer for an empty array too;
      // SetMember still gets the true count 0.
      std::vector<int> v(n ? n : 1);
      for (unsigned k = 0; k < n; ++k) v[k] = ReadInt(doc, items[k]);
      set = dc->SetMember(nm, v.data(), n);
    } else if (kind & DC_TYPE_FLOAT) {
      std::vector<float> v(n ? n : 1);
      for (unsigned k = 0; k < n; ++k) v[k] = ReadFloat(doc, items[k]);
      set = dc->SetMember(nm, v.data(), n);
    } else if (kind & DC_TYPE_BOOL) {
      // A plain bool array, because std::vector<bool> packs its elements and has no bool pointer
      // to hand to SetMember.
      std::unique_ptr<bool[]> v(new bool[n ? n : 1]);
      for (unsigned k = 0; k < n; ++k) v[k] = ReadInt(doc, items[k]) > 0;
      set = dc->SetMember(nm, v.get(), n);
    } else {
      std::vector<ZuSystemTime> v(n ? n : 1);
      for (unsigned k = 0; k < n; ++k) v[k] = ReadTime(doc, items[k]);
      set = dc->SetMember(nm, v.data(), n);
    }
    return set == ZU_ErrSuccess ? ZU_ErrSuccess : ZU_ErrParamerErr;
  }
  if (kind & DC_TYPE_INT) {
    set = dc->SetMember(nm, ReadInt(doc, node));
  } else if (kind & DC_TYPE_FLOAT) {
    set = dc->SetMember(nm, ReadFloat(doc, node));
  } else if (kind & DC_TYPE_STRING) {
    set = dc->SetMember(nm, ReadText(doc, node, kReadTextMax));
  } else if (kind & DC_TYPE_BINARY) {
    if (len < 0) return ZU_ErrParamerErr;
    // Has to come before the len - 1 below, which would wrap around for 0. The member is not
    // added.
    if (len == 0) return ZU_ErrSuccess;
    // Never longer than the text holds: the bytes the writer wrote and the NUL it stopped at.
    std::string text = ReadText(doc, node, (size_t)len - 1);
    // The size follows the text, so a large Len allocates nothing by itself: text "ab" with Len
    // 1000000 gives 3 bytes. With Len 2 the text "abc" is first cut to "a", which gives 2 bytes.
    const size_t size = text.size() + 1 < (size_t)len ? text.size() + 1 : (size_t)len;
    std::vector<char> buf(size, 0);
    memcpy(buf.data(), text.data(), text.size());
    set = dc->SetMember(nm, buf.data(), (unsigned)size);
  } else if (kind & DC_TYPE_TIME) {
    set = dc->SetMember(nm, ReadTime(doc, node));
  } else if (kind & DC_TYPE_BOOL) {
    set = dc->SetMember(nm, ReadInt(doc, node) > 0);
  }
  // A kind without a branch above, such as a variant, arrives here with set untouched: it is left
  // out of the container and is no error.
  return set == ZU_ErrSuccess ? ZU_ErrSuccess : ZU_ErrParamerErr;
}

// Nested containers are read here, by recursion through Get: one frame of each per level.
ZuErr CZuDCXMLAssist::GetDC(CSProXml& doc, ZUZUNodePtr start, IDataContainer*& out) {
  out = nullptr;
  if (start == nullptr) return ZU_ErrNullReturn;
  DataContainer* dc = new DataContainer(NameText(doc, start, kMemberNameMax).c_str());
  // Handed out before any member is read, so that the caller can delete the container whichever
  // member fails.
  out = dc;
  std::string name;
  for (ZUZUNodePtr node = doc.GetFirstChildNode(start); node != nullptr;
       node = doc.GetNextSiblingNode(node)) {
    // Text and comment nodes between the members are skipped here, though Children counts them
    // inside an array.
    if (!doc.IsDomElement(node)) continue;
    int type = Attr(doc, node, "Type");
    // This passes over the Name element, which has no Type, and any other element without one.
    if (type == 0) continue;
    int len = Attr(doc, node, "Len");
    if (!MemberName(doc, node, name)) continue;
    const char* nm = name.c_str();
    const unsigned kind = (unsigned)type & ~(unsigned)DC_TYPE_ARRAY;
    const bool array = ((unsigned)type & DC_TYPE_ARRAY) != 0;
    // A variant is missing from this mask but present in the one in GetSDS, as ReadPlainMember has
    // no branch for it.
    const unsigned plain = array ? (DC_TYPE_INT | DC_TYPE_FLOAT | DC_TYPE_BOOL | DC_TYPE_TIME)
                                 : (DC_TYPE_INT | DC_TYPE_FLOAT | DC_TYPE_STRING |
                                    DC_TYPE_BINARY | DC_TYPE_TIME | DC_TYPE_BOOL);
    if ((kind & plain) || !(kind & DC_TYPE_CONTAINER)) {
      ZuErr r = ReadPlainMember(doc, dc, node, type, len, nm);
      if (r != ZU_ErrSuccess) return r;
      continue;
    }
    if (array) {
      if (len < 0) return ZU_ErrParamerErr;
      std::vector<ZUZUNodePtr> items = Children(doc, node, (size_t)len);
      if (items.size() < (size_t)len) return ZU_ErrParamerErr;
      std::vector<IDataContainer*> parts;
      // Covers the returns below as well as the normal end of the pass, when the entries are
      // deleted after SetMember has had them.
      DeleteAll guard{parts};
      ZuErr r = ReadContainerArray(doc, items, parts);
      if (r != ZU_ErrSuccess) return r;
      // len matches parts.size() here, since each successful Get added one entry.
      if (dc->SetMember(nm, parts.data(), (unsigned)len) != ZU_ErrSuccess) return ZU_ErrParamerErr;
      continue;
    }
    IDataContainer* sub = nullptr;
    ZuErr r = Get(doc, node, sub);
    // Takes ownership before the result is looked at, because a failed Get may still have left a
    // container in sub.
    Owned owner(sub);
    if (r != ZU_ErrSuccess) return r;
    if (dc->SetMember(nm, sub) != ZU_ErrSuccess) return ZU_ErrParamerErr;
  }
  return ZU_ErrSuccess;
}

// The object's member list drives the read, not the document: elements the object has no member
// for are ignored, and the order of elements does not matter.
ZuErr CZuDCXMLAssist::GetSDS(CSProXml& doc, ZUZUNodePtr start, IDataContainer*& sds) {
  if (start == nullptr) return ZU_ErrNullReturn;
  // Only a registered name will do here. Unlike Get, this path does not fall back to a generic
  // DataContainer.
  if (sds == nullptr) {
    std::string name = NameText(doc, start, kRootNameMax);
    IZuRunTimeStruct* rts = IZuRunTimeStruct::CreateFromRTSName(name.c_str());
    if (rts == nullptr) return ZU_ErrParamerErr;
    sds = dynamic_cast<IDataContainer*>(rts);
    if (sds == nullptr) {
      delete rts;
      return ZU_ErrParamerErr;
    }
  }
  unsigned count = sds->GetMemberCount();
  std::string name;
  for (unsigned i = 0; i < count; ++i) {
    unsigned type = 0, n = 0;
    if (!SdsMemberInfo(sds, i, name, type, n)) return ZU_ErrParamerErr;
    const char* nm = name.c_str();
    const unsigned kind = type & ~(unsigned)DC_TYPE_ARRAY;
    const bool array = (type & DC_TYPE_ARRAY) != 0;
    const unsigned plain = array ? (DC_TYPE_INT | DC_TYPE_FLOAT | DC_TYPE_BOOL | DC_TYPE_TIME)
                                 : (DC_TYPE_INT | DC_TYPE_FLOAT | DC_TYPE_STRING |
                                    DC_TYPE_VARIANT | DC_TYPE_BINARY | DC_TYPE_TIME |
                                    DC_TYPE_BOOL);
    // Null means the document has no such element. What follows depends on the kind: numbers
    // become -1, an array with a non-zero length fails the read, and a single container is left
    // alone.
    ZUZUNodePtr node = FindMember(doc, start, nm);
    if ((kind & plain) || !(kind & DC_TYPE_CONTAINER)) {
      DCMemInfo info;
      if (sds->GetMemberInfo(i, info) != ZU_ErrSuccess) return ZU_ErrParamerErr;
      info.sMemName[sizeof(info.sMemName) - 1] = 0;
      ZuErr r = ReadPlainSdsMember(doc, sds, node, info);
      if (r != ZU_ErrSuccess) return r;
      continue;
    }
    if (array) {
      if (node == nullptr) {
        if (n == 0) continue;
        return ZU_ErrParamerErr;
      }
      // The length is the object's own and the Len attribute is not consulted. For n = 4, six
      // children give the first four and three children fail the read.
      std::vector<ZUZUNodePtr> items = Children(doc, node, n);
      if (items.size() < n) return ZU_ErrParamerErr;
      std::vector<IDataContainer*> parts;
      DeleteAll guard{parts};
      ZuErr r = ReadContainerArray(doc, items, parts);
      if (r != ZU_ErrSuccess) return r;
      sds->SetMember(nm, parts.data(), n);
      continue;
    }
    if (node == nullptr) continue;  // no element: the member stays as it is
    IDataContainer* sub = nullptr;
    ZuErr r = Get(doc, node, sub);
    Owned owner(sub);
    if (r != ZU_ErrSuccess) return r;
    sds->SetMember(nm, sub);
  }
  return ZU_ErrSuccess;
}

// Copies out just the fields GetSDS needs to choose a branch. A member that cannot be described
// returns false, which ends the whole read.
bool CZuDCXMLAssist::SdsMemberInfo(IDataContainer* sds, unsigned i, std::string& name,
                                   unsigned& type, unsigned& len) {
  DCMemInfo info;
  if (sds->GetMemberInfo(i, info) != ZU_ErrSuccess) return false;
  info.sMemName[sizeof(info.sMemName) - 1] = 0;
  name = info.sMemName;
  type = info.nType;
  len = info.nLen;
  return true;
}

ZuErr CZuDCXMLAssist::ReadPlainSdsMember(CSProXml& doc, IDataContainer* sds, ZUZUNodePtr node,
                                         const DCMemInfo& info) {
  const char* nm = info.sMemName;
  unsigned n = info.nLen;
  unsigned kind = info.nType & ~(unsigned)DC_TYPE_ARRAY;
  if (info.nType & DC_TYPE_ARRAY) {
    if (!(kind & (DC_TYPE_INT | DC_TYPE_FLOAT | DC_TYPE_BOOL | DC_TYPE_TIME))) {
      return ZU_ErrSuccess;
    }
    // Without an element there are no values to take, which is acceptable only for an array of
    // length 0.
    if (node == nullptr) return n == 0 ? ZU_ErrSuccess : ZU_ErrParamerErr;
    std::vector<ZUZUNodePtr> items = Children(doc, node, n);
    if (items.size() < n) return ZU_ErrParamerErr;
    if (kind & DC_TYPE_INT) {
      std::vector<int> v(n ? n : 1);
      for (unsigned k = 0; k < n; ++k) v[k] = ReadInt(doc, items[k]);
      sds->SetMember(nm, v.data(), n);
    } else if (kind & DC_TYPE_FLOAT) {
      std::vector<float> v(n ? n : 1);
      for (unsigned k = 0; k < n; ++k) v[k] = ReadFloat(doc, items[k]);
      sds->SetMember(nm, v.data(), n);
    } else if (kind & DC_TYPE_BOOL) {
      std::unique_ptr<bool[]> v(new bool[n ? n : 1]);
      for (unsigned k = 0; k < n; ++k) v[k] = ReadInt(doc, items[k]) > 0;
      sds->SetMember(nm, v.get(), n);
    } else {
      std::vector<ZuSystemTime> v(n ? n : 1);
      for (unsigned k = 0; k < n; ++k) v[k] = ReadTime(doc, items[k]);
      sds->SetMember(nm, v.data(), n);
    }
    return ZU_ErrSuccess;
  }
  if (kind & DC_TYPE_INT) {
    sds->SetMember(nm, node ? ReadInt(doc, node) : -1);
  } else if (kind & DC_TYPE_FLOAT) {
    sds->SetMember(nm, node ? ReadFloat(doc, node) : -1.0f);
  } else if (kind & (DC_TYPE_STRING | DC_TYPE_VARIANT)) {
    // Both kinds are handed over as a variant holding text. A missing element sets an empty text
    // and does not keep the old value.
    sds->SetMember(nm, ZuVariant(ReadText(doc, node, kReadTextMax)));
  } else if (kind & DC_TYPE_BINARY) {
    // Keeps the member's full length, unlike ReadPlainMember: with n = 8 the text "ab" gives 'a',
    // 'b' and six zero bytes. Reading at most n - 1 characters leaves a NUL at the end, and for n
    // = 0 the one spare byte only provides a pointer.
    std::vector<char> buf(n ? n : 1, 0);
    if (n > 0) {
      std::string text = ReadText(doc, node, n - 1);
      memcpy(buf.data(), text.data(), text.size());
    }
    sds->SetMember(nm, buf.data(), n);
  } else if (kind & DC_TYPE_TIME) {
    sds->SetMember(nm, ReadTime(doc, node));
  } else if (kind & DC_TYPE_BOOL) {
    sds->SetMember(nm, node ? ReadInt(doc, node) > 0 : false);
  }
  return ZU_ErrSuccess;
}

// ---------------------------------------------------------------------------------------------
// Public operations

ZuErr CZuDCXMLAssist::Set(IDataContainer* sds, char*& buffer) {
  buffer = nullptr;
  CSProXml doc;
  // A null parent makes the worker create the root element, which counts as level 1.
  ZuErr r = Set(doc, sds, nullptr, 1);
  if (r != ZU_ErrSuccess) return r;
  // Most texts fit a scratch buffer: one serialisation instead of one to measure and one to
  // copy out.
  const int kScratch = 64 * 1024;
  std::unique_ptr<char[]> scratch(new (std::nothrow) char[kScratch]);
  // A failure here is taken to mean that the text did not fit in 65536 bytes. That case, like a
  // failed scratch allocation, goes on to the measured path below.
  if (scratch && doc.GetDocXml(scratch.get(), kScratch)) {
    size_t n = strlen(scratch.get());
    // Copied to a block of the exact size, so the caller does not hold on to 64 KB for a short
    // text.
    char* text = new (std::nothrow) char[n + 1];
    if (text == nullptr) return ZU_ErrParamerErr;
    memcpy(text, scratch.get(), n + 1);
    buffer = text;
    return ZU_ErrSuccess;
  }
  // Released before the larger block is allocated, so the two do not exist side by side.
  scratch.reset();
  int len = doc.GetDocXmlLen();
  if (len <= 0) return ZU_ErrParamerErr;
  // The measured length leaves out the NUL, hence the extra byte here and in the size passed to
  // GetDocXml.
  char* text = new (std::nothrow) char[(size_t)len + 1];
  if (text == nullptr) return ZU_ErrParamerErr;
  if (!doc.GetDocXml(text, len + 1)) {
    delete[] text;
    return ZU_ErrParamerErr;
  }
  buffer = text;
  return ZU_ErrSuccess;
}

ZuErr CZuDCXMLAssist::Get(IDataContainer*& sds, char* buffer) {
  sds = nullptr;
  CSProXml doc;
  // The result of the load is not tested. When no root node comes of it, the worker's null check
  // returns ZU_ErrNullReturn.
  if (buffer != nullptr) doc.LoadFromXML(buffer);
  return Get(doc, doc.GetRootNode(), sds);
}

// sds is deliberately not cleared, unlike in Get and GetDC: the caller's object, if there is one,
// is the target.
ZuErr CZuDCXMLAssist::GetSDS(IDataContainer*& sds, char* buffer) {
  CSProXml doc;
  if (buffer != nullptr) doc.LoadFromXML(buffer);
  return GetSDS(doc, doc.GetRootNode(), sds);
}

// Only the root is forced to be a DataContainer. Its nested containers are read through Get and
// can still become registered classes.
ZuErr CZuDCXMLAssist::GetDC(IDataContainer*& sds, char* buffer) {
  sds = nullptr;
  CSProXml doc;
  if (buffer != nullptr) doc.LoadFromXML(buffer);
  return GetDC(doc, doc.GetRootNode(), sds);
}

ZuErr CZuDCXMLAssist::SaveFile(IDataContainer* sds, const char* szFileName) {
  if (szFileName == nullptr || szFileName[0] == '\0') return ZU_ErrParamerErr;
  CSProXml doc;
  ZuErr r = Set(doc, sds, nullptr, 1);
  if (r != ZU_ErrSuccess) return r;
  int len = doc.GetDocXmlLen();
  if (len <= 0) return ZU_ErrParamerErr;
  std::string text(static_cast<size_t>(len) + 1, '\0');
  if (!doc.GetDocXml(&text[0], len + 1)) return ZU_ErrParamerErr;
  // Drops the terminating NUL that GetDocXml needed room for, so that it does not end up in the
  // file.
  text.resize(static_cast<size_t>(len));
  // The whole text or the old file, never a part: a temporary beside it, renamed over it (the
  // save removes the temporaries of killed saves first).
  if (!zu::internal::ReplaceFileContents(szFileName, text.data(), text.size()))
    return ZU_ErrParamerErr;
  return ZU_ErrSuccess;
}

// A null file name is a parameter error, while a file that yields no root node ends in
// ZU_ErrNullReturn.
ZuErr CZuDCXMLAssist::LoadFile(IDataContainer*& sds, const char* szFileName) {
  sds = nullptr;
  if (szFileName == nullptr) return ZU_ErrParamerErr;
  CSProXml doc;
  doc.LoadFromFile(szFileName);
  return Get(doc, doc.GetRootNode(), sds);
}

// Leaves sds as passed in, so an existing object is filled from the file. If an error comes
// partway, members read before it keep their new values.
ZuErr CZuDCXMLAssist::LoadSDS(IDataContainer*& sds, const char* szFileName) {
  if (szFileName == nullptr) return ZU_ErrParamerErr;
  CSProXml doc;
  doc.LoadFromFile(szFileName);
  return GetSDS(doc, doc.GetRootNode(), sds);
}

ZuErr CZuDCXMLAssist::LoadDC(IDataContainer*& sds, const char* szFileName) {
  sds = nullptr;
  if (szFileName == nullptr) return ZU_ErrParamerErr;
  CSProXml doc;
  doc.LoadFromFile(szFileName);
  return GetDC(doc, doc.GetRootNode(), sds);
}

// ---------------------------------------------------------------------------------------------
// The exported facade: one converter per call; no exception leaves it.

namespace {

// Runs one operation on a fresh converter. The workers allocate with plain new and standard
// containers, so running out of memory can surface as an exception; it becomes ZU_ErrParamerErr,
// the same code as for bad input.
template <typename F>
ZuErr Run(F f) {
  try {
    CZuDCXMLAssist assist;
    return f(assist);
  } catch (...) {
    return ZU_ErrParamerErr;
  }
}

}  // namespace

ZuErr ICZuDCXMLAssist::SaveFile(IDataContainer* sds, const char* szFileName) {
  return Run([&](CZuDCXMLAssist& a) { return a.SaveFile(sds, szFileName); });
}
// The reference goes straight to the worker, so after an exception sds holds whatever was set by
// then, possibly a partly filled container that the caller has to delete.
ZuErr ICZuDCXMLAssist::LoadFile(IDataContainer*& sds, const char* szFileName) {
  return Run([&](CZuDCXMLAssist& a) { return a.LoadFile(sds, szFileName); });
}
ZuErr ICZuDCXMLAssist::LoadSDS(IDataContainer*& sds, const char* szFileName) {
  return Run([&](CZuDCXMLAssist& a) { return a.LoadSDS(sds, szFileName); });
}
ZuErr ICZuDCXMLAssist::LoadDC(IDataContainer*& sds, const char* szFileName) {
  return Run([&](CZuDCXMLAssist& a) { return a.LoadDC(sds, szFileName); });
}
ZuErr ICZuDCXMLAssist::Set(IDataContainer* sds, char*& buffer) {
  // The worker assigns buffer only just before it returns success, so it is null after any error.
  buffer = nullptr;
  return Run([&](CZuDCXMLAssist& a) { return a.Set(sds, buffer); });
}
ZuErr ICZuDCXMLAssist::Get(IDataContainer*& sds, char* buffer) {
  return Run([&](CZuDCXMLAssist& a) { return a.Get(sds, buffer); });
}
ZuErr ICZuDCXMLAssist::GetSDS(IDataContainer*& sds, char* buffer) {
  return Run([&](CZuDCXMLAssist& a) { return a.GetSDS(sds, buffer); });
}
ZuErr ICZuDCXMLAssist::GetDC(IDataContainer*& sds, char* buffer) {
  return Run([&](CZuDCXMLAssist& a) { return a.GetDC(sds, buffer); });
}
