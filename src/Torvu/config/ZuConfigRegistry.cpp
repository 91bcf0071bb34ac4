// The key registry of the configuration store and its attribute stream.

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "config/ZuCfgText.h"
#include "config/ZuConfigImpl.h"

namespace zucfg {

namespace {

// Byte limits for stored texts, not counting the closing NUL. Descriptions, string defaults and
// enum texts over their limit are shortened, while a key over kKeyMax or a string length over
// kStringLengthMax is refused.
constexpr size_t kInfoMax = 1023;
constexpr size_t kStringDefaultMax = 255;
constexpr int kStringLengthMax = 256;
constexpr size_t kEnumTextMax = 511;
constexpr size_t kEnumDescMax = 31;
constexpr size_t kKeyMax = 1023;

// The copy comes from malloc because zuCfgFreeNode releases it with free. Null means the
// allocation failed, and Register checks for it.
char* Dup(const std::string& s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (p != nullptr) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// The result can be a byte shorter than max: with max 31 and a two-byte character at offsets 30
// and 31, only 30 bytes remain.
std::string Cut(const std::string& s, size_t max) {
  return s.substr(0, GbkCut(s.data(), s.size(), max));
}

// Gives "count:value-description&value-description", for example "2:0-off&1-on". ParseEnumRange
// reads the same form back, so the two must change together.
std::string EnumRangeText(const ZuAttribEnumRange& r) {
  int n = r.nEumeItemCount;
  if (n < 0) n = 0;
  // ParseEnumRange stops at 32 items as well.
  if (n > 32) n = 32;
  std::string text;
  char piece[256];
  std::snprintf(piece, sizeof piece, "%d:", n);
  text = piece;
  for (int i = 0; i < n; ++i) {
    const char* d = r.szEnumDescription[i];
    // strnlen stops after 32 bytes, so a description that fills its array without a NUL is not
    // read past its end. GbkCut then leaves at most 31 bytes without half a character.
    std::string desc(d, GbkCut(d, strnlen(d, 32), kEnumDescMax));
    std::snprintf(piece, sizeof piece, "%s%d-%s", i == 0 ? "" : "&", r.nEnumValue[i], desc.c_str());
    text += piece;
  }
  // The cut can drop items at the end while the count in front still names them all: 32 items with
  // two-digit values and 31-byte descriptions need about 1120 bytes. ParseEnumRange copes by
  // lowering the count to the items it finds.
  return Cut(text, kEnumTextMax);
}

// Fields whose part is missing stay as they were; at most 32 items and the items present.
void ParseEnumRange(const char* text, ZuAttribEnumRange* r) {
  if (text == nullptr) return;
  const char* colon = std::strchr(text, ':');
  if (colon == nullptr) return;
  // A count that is not a number reads as 0, so no item is stored and nEumeItemCount becomes 0.
  int count = std::atoi(std::string(text, colon - text).c_str());
  std::vector<std::string> items;
  const char* p = colon + 1;
  while (*p != '\0' && items.size() < 32) {
    const char* amp = std::strchr(p, '&');
    size_t len = amp != nullptr ? static_cast<size_t>(amp - p) : std::strlen(p);
    items.emplace_back(p, len);
    if (amp == nullptr) break;
    p = amp + 1;
  }
  if (count < 0) count = 0;
  // The count in the text is only an upper bound: "5:0-off&1-on" gives 2 items, and "1:0-off&1-on"
  // gives 1.
  if (count > static_cast<int>(items.size())) count = static_cast<int>(items.size());
  r->nEumeItemCount = count;
  for (int i = 0; i < count; ++i) {
    const std::string& item = items[i];
    // The value may carry its own sign ("-1-on"); the description follows the next '-'.
    char* end = nullptr;
    // strtol takes a leading sign as part of the number. For "-1-on" it reads -1 and stops at
    // offset 2, which is the separator, so the description is "on". Searching for the first '-'
    // would have split at offset 0.
    long value = std::strtol(item.c_str(), &end, 10);
    size_t dash;
    if (end != item.c_str() && *end == '-') {
      dash = static_cast<size_t>(end - item.c_str());
    } else {
      // Reached when the number is not directly followed by '-'. "x-on" splits at offset 1 and
      // gets the value 0 from atoi, with "on" as its description.
      dash = item.find('-');
      // An item without a separator still counts, but its value and description keep what the
      // caller had in them.
      if (dash == std::string::npos) continue;
      value = std::atoi(item.substr(0, dash).c_str());
    }
    // long is wider than int on some platforms, so the value is held to the int range before the
    // narrowing cast.
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    r->nEnumValue[i] = static_cast<int>(value);
    std::string desc = item.substr(dash + 1);
    // At most 31 bytes are kept, so the copy below writes no more than 32 with the NUL.
    desc = Cut(desc, kEnumDescMax);
    std::memcpy(r->szEnumDescription[i], desc.c_str(), desc.size() + 1);
  }
}

// Gives, for example, "MaxTime:23_59_59-MinTime:00_00_00". The maximum comes first, and neither
// the labels nor the unsigned numbers contain a '-', so the first one in the text is the separator
// ParseTimeRange looks for.
std::string TimeRangeText(const ZuAttribSystemTimeRange& r) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "MaxTime:%02hu_%02hu_%02hu-MinTime:%02hu_%02hu_%02hu",
                r.stValMax.wHour, r.stValMax.wMinute, r.stValMax.wSecond, r.stValMin.wHour,
                r.stValMin.wMinute, r.stValMin.wSecond);
  return buf;
}

void ParseTimeRange(const char* text, ZuAttribSystemTimeRange* r) {
  if (text == nullptr) return;
  const char* dash = std::strchr(text, '-');
  // Without a separator neither limit is touched, so callers that need defined values clear the
  // structure first, as RegisterLoaded does.
  if (dash == nullptr) return;
  ParseTime(std::string(text, dash - text).c_str(), &r->stValMax);
  ParseTime(dash + 1, &r->stValMin);
}

// The text of the AttribRange element, which RegisterLoaded parses again by type. Enum and time
// ranges were formatted at registration and are returned as stored; a record without a range gives
// an empty text.
std::string RangeText(const ZuAttribAdd* rec) {
  char buf[160];
  buf[0] = '\0';
  const ZuAttribRange* r = rec->range;
  if (r == nullptr) return "";
  switch (rec->nType) {
    case ZU_TypeUint32:
      // Negative limits survive the round trip: -5 and -1 are written "-5--1", and a "%d-%d" scan
      // takes the sign with each number and the middle '-' as the separator.
      std::snprintf(buf, sizeof buf, "%d-%d", r->IntRange.nValMin, r->IntRange.nValMax);
      break;
    case ZU_TypeFloat:
      return FormatFloat(r->FloatRange.fltValMin) + "-" + FormatFloat(r->FloatRange.fltValMax);
    case ZU_TypeString:
      std::snprintf(buf, sizeof buf, "%d", r->nStrMaxLength);
      break;
    case ZU_TypeEnum:
      return r->EnumRange != nullptr ? r->EnumRange : "";
    case ZU_TypeTime:
      return r->StringRange != nullptr ? r->StringRange : "";
    default:
      break;
  }
  return buf;
}

// These are the element names AddAttributes writes below a key. They are reserved: Register
// refuses a key containing one, and the loader does not take such an element for a key.
bool IsAttribName(const char* name) {
  for (const char* n : {"AttribType", "AttribInfo", "AttribDefault", "AttribRange"}) {
    if (std::strcmp(name, n) == 0) return true;
  }
  return false;
}

// What a registration stores: type, range (owned texts inside), description, default.
struct Registration {
  // Decides which member of range is used, and later which text zuCfgFreeNode releases.
  int type;
  ZuAttribRange range;
  // False only for bool, whose record keeps a null range.
  bool hasRange;
  std::string rangeText;  // enum and time
  // Left empty by the callers; Register fills it from its info argument.
  std::string info;
  // The default already turned into text by the caller, whatever the type.
  std::string def;
};

// Common end of the six registration calls. The key and texts are checked before the list is
// touched, so refused input leaves an existing record as it was. Registering a known key again
// replaces its contents but keeps its place in the list.
ZuErr Register(HZUConfig h, const char* key, Registration& reg, const char* info) {
  if (h == nullptr) return ZU_ErrParamerErr;
  ZuConfig* cfg = Cfg(h);
  // RegisterLoaded gets here while zuCfgLoadAddStream already holds this lock, which works because
  // the lock is recursive.
  CZUAutoLock guard(cfg->lock);
  std::vector<std::string> names;
  // The order of the tests matters: SplitKey refuses a null key before strlen sees it, and its
  // success means there is at least one name, so names[0] exists.
  if (!SplitKey(key, names) || names[0] != "root" || std::strlen(key) > kKeyMax) {
    return ZU_ErrParamerErr;
  }
  // The attribute stream keeps these names for the attributes of a key.
  for (const std::string& n : names) {
    if (IsAttribName(n.c_str())) return ZU_ErrParamerErr;
  }
  reg.info = Cut(Ampersand(info), kInfoMax);
  // Checked after the conversion and the cut, so the test covers exactly the bytes that will be
  // stored.
  if (!Readable(reg.info.data(), reg.info.size(), TextKind::kValue) ||
      !Readable(reg.def.data(), reg.def.size(), TextKind::kValue) ||
      !Readable(reg.rangeText.data(), reg.rangeText.size(), TextKind::kValue)) {
    return ZU_ErrParamerErr;
  }
  ZuAttribAdd* rec = FindRecord(cfg, key);
  bool fresh = rec == nullptr;
  if (fresh) {
    rec = static_cast<ZuAttribAdd*>(std::calloc(1, sizeof(ZuAttribAdd)));
    if (rec == nullptr) return ZU_ErrMemoryAlloc;
  } else {
    // Releases the old texts but keeps the record and its links. It must run before nType is
    // overwritten below, because the old type tells whether the range owns an enum or a time text.
    zuCfgFreeNode(rec);
  }
  rec->nType = reg.type;
  rec->szKey = Dup(key);
  rec->szInfo = Dup(reg.info);
  rec->szDefault = Dup(reg.def);
  bool ok = rec->szKey != nullptr && rec->szInfo != nullptr && rec->szDefault != nullptr;
  if (ok && reg.hasRange) {
    rec->range = static_cast<ZuAttribRange*>(std::calloc(1, sizeof(ZuAttribRange)));
    ok = rec->range != nullptr;
    if (ok) {
      *rec->range = reg.range;
      if (reg.type == ZU_TypeEnum) {
        // The structure copied from the caller holds no text of its own for enum and time; the
        // record gets its own copy here, which zuCfgFreeNode later releases.
        ok = (rec->range->EnumRange = Dup(reg.rangeText)) != nullptr;
      } else if (reg.type == ZU_TypeTime) {
        ok = (rec->range->StringRange = Dup(reg.rangeText)) != nullptr;
      }
    }
  }
  if (!ok) {
    zuCfgFreeNode(rec);
    if (fresh) std::free(rec);
    return ZU_ErrMemoryAlloc;
  }
  // A new record joins the list only once its texts and range exist, so a failed allocation leaves
  // no half-filled entry behind. Adding at the tail keeps registration order, which enumeration
  // and the attribute stream follow.
  if (fresh) {
    rec->prev = cfg->m_pCfgAddTail;
    if (cfg->m_pCfgAddTail != nullptr) {
      cfg->m_pCfgAddTail->next = rec;
    } else {
      cfg->m_pCfgAddHead = rec;
    }
    cfg->m_pCfgAddTail = rec;
  }
  return ZU_ErrSuccess;
}

// The registered record of a key for a query: 0 with *rec, 2 or 4.
ZuErr Lookup(ZuConfig* cfg, const char* key, int type, ZuAttribAdd** rec) {
  std::vector<std::string> names;
  // A malformed key is a parameter error, while a well-formed key that nobody registered is
  // reported as not existing.
  if (!SplitKey(key, names)) return ZU_ErrParamerErr;
  *rec = FindRecord(cfg, key);
  if (*rec == nullptr) return ZU_ErrNotExist;
  // A negative type accepts any record; the type and description queries pass -1.
  if (type >= 0 && (*rec)->nType != type) return ZU_ErrParamerErr;
  return ZU_ErrSuccess;
}

// Runs fn on the record while the lock is held, and only after the type matched, so each lambda
// can read the range member or default text that belongs to its type. On an error fn is not called
// and the caller's output stays unchanged.
template <typename Fn>
ZuErr Query(HZUConfig h, const char* key, int type, const void* out, Fn fn) {
  if (h == nullptr || out == nullptr) return ZU_ErrParamerErr;
  ZuConfig* cfg = Cfg(h);
  CZUAutoLock guard(cfg->lock);
  ZuAttribAdd* rec = nullptr;
  ZuErr err = Lookup(cfg, key, type, &rec);
  if (err != ZU_ErrSuccess) return err;
  fn(rec);
  return ZU_ErrSuccess;
}

// The 0 says that no whitespace precedes the text, so the value is written directly after its
// opening tag.
mxml_node_t* AddText(mxml_node_t* parent, const std::string& text) {
  return mxmlNewText(parent, 0, text.c_str());
}

// The four attribute children of a key, before any sub-key already below it.
bool AddAttributes(mxml_node_t* el, const ZuAttribAdd* rec) {
  char type[16];
  std::snprintf(type, sizeof type, "%d", rec->nType);
  const std::string values[4] = {type, rec->szInfo, rec->szDefault, RangeText(rec)};
  static const char* const kNames[4] = {"AttribType", "AttribInfo", "AttribDefault", "AttribRange"};
  // Taken once, before anything is inserted. Each new child goes in front of this same node, which
  // keeps the order type, info, default, range; with no child yet, each is appended instead.
  mxml_node_t* before = mxmlGetFirstChild(el);
  for (int i = 0; i < 4; ++i) {
    // Built detached and attached only when its text exists. Until then el does not own it, so the
    // failure path has to free it here.
    mxml_node_t* child = mxmlNewElement(MXML_NO_PARENT, kNames[i]);
    if (child == nullptr) return false;
    if (AddText(child, values[i]) == nullptr) {
      FreeTree(child);
      return false;
    }
    if (before != nullptr) {
      mxmlAdd(el, MXML_ADD_BEFORE, before, child);
    } else {
      mxmlAdd(el, MXML_ADD_AFTER, MXML_ADD_TO_PARENT, child);
    }
  }
  return true;
}

// First word of a named attribute child, "" when missing or empty.
std::string Word(mxml_node_t* el, const char* name) {
  mxml_node_t* child = FindChild(el, name);
  if (child == nullptr) return "";
  mxml_node_t* text = mxmlGetFirstChild(child);
  // An attribute written with an empty value has no text node after parsing, so this is a normal
  // case and not an error.
  if (text == nullptr || mxmlGetType(text) != MXML_TEXT) return "";
  const char* s = mxmlGetText(text, nullptr);
  return s != nullptr ? std::string(s, GbkCut(s, std::strlen(s), 1024)) : "";
}

bool BuildAttributeTree(ZuConfig* cfg) {
  // The tree is rebuilt from the records each time. Node pointers handed out earlier by
  // zuJudgeAndCreatePathforAdd die here.
  FreeTree(cfg->m_pCfgAddNode);
  cfg->m_pCfgAddNode = NewTree(&cfg->m_pCfgAddLoad);
  if (cfg->m_pCfgAddNode == nullptr) {
    // The old root went with the old tree. zuJudgeAndCreatePathforAdd tests this pointer to decide
    // whether a tree exists, so it must not be left dangling.
    cfg->m_pCfgAddLoad = nullptr;
    return false;
  }
  std::vector<std::string> names;
  for (ZuAttribAdd* rec = cfg->m_pCfgAddHead; rec != nullptr; rec = rec->next) {
    if (!SplitKey(rec->szKey, names)) return false;
    // WalkKey creates missing levels, so "root\a\b" may come before "root\a" in the list. The
    // element a then already holds b when its own attributes arrive, which is why AddAttributes
    // inserts in front of existing children.
    mxml_node_t* el = WalkKey(cfg->m_pCfgAddLoad, names, true);
    if (el == nullptr || !AddAttributes(el, rec)) return false;
  }
  return true;
}

// Turns one parsed element back into a registration through the public calls, so a stream passes
// the same checks as a direct caller. Their results are ignored: an entry that is refused is
// skipped and the load goes on.
void RegisterLoaded(HZUConfig h, const std::string& key, mxml_node_t* el) {
  std::string typeText = Word(el, "AttribType");
  char* end = nullptr;
  long type = std::strtol(typeText.c_str(), &end, 10);
  // The whole text must be a number: "3x" or an empty type skips the key instead of registering it
  // under a guessed type.
  if (typeText.empty() || *end != '\0') return;
  std::string info = Word(el, "AttribInfo");
  std::string def = Word(el, "AttribDefault");
  std::string range = Word(el, "AttribRange");
  char* pinfo = &info[0];
  switch (type) {
    case ZU_TypeUint32: {
      // Limits the scan cannot read stay 0.
      ZuAttribIntRange r = {0, 0};
      std::sscanf(range.c_str(), "%d-%d", &r.nValMin, &r.nValMax);
      zuCfgRegistAttribValueInt(h, key.c_str(), r, pinfo, std::atoi(def.c_str()));
      break;
    }
    case ZU_TypeFloat: {
      ZuAttribFloatRange r = {0, 0};
      std::sscanf(range.c_str(), "%f-%f", &r.fltValMin, &r.fltValMax);
      zuCfgRegistAttribValueFloat(h, key.c_str(), r, pinfo,
                                  static_cast<float>(std::atof(def.c_str())));
      break;
    }
    case ZU_TypeString: {
      int n = 0;
      std::sscanf(range.c_str(), "%d", &n);
      // A missing, zero, negative or too large length becomes 256; without this the registration
      // call would refuse the large ones and the key would be lost.
      if (n <= 0 || n > kStringLengthMax) n = kStringLengthMax;
      zuCfgRegistAttribValueString(h, key.c_str(), n, pinfo, &def[0]);
      break;
    }
    case ZU_TypeEnum: {
      ZuAttribEnumRange r;
      // ParseEnumRange leaves absent parts alone, so the structure must start cleared.
      std::memset(&r, 0, sizeof r);
      ParseEnumRange(range.c_str(), &r);
      zuCfgRegistAttribValueEnum(h, key.c_str(), r, pinfo, std::atoi(def.c_str()));
      break;
    }
    case ZU_TypeBool:
      zuCfgRegistAttribValueBool(h, key.c_str(), pinfo, std::atoi(def.c_str()));
      break;
    case ZU_TypeTime: {
      ZuSystemTime t;
      // ParseTime sets only hour, minute and second, so the other fields need a defined value
      // first.
      std::memset(&t, 0, sizeof t);
      ParseTime(def.c_str(), &t);
      ZuAttribSystemTimeRange r;
      std::memset(&r, 0, sizeof r);
      ParseTimeRange(range.c_str(), &r);
      zuCfgRegistAttribValueTime(h, key.c_str(), r, pinfo, &t);
      break;
    }
    default:
      break;
  }
}

}  // namespace

ZuAttribAdd* FindRecord(ZuConfig* cfg, const char* key) {
  if (key == nullptr) return nullptr;
  for (ZuAttribAdd* rec = cfg->m_pCfgAddHead; rec != nullptr; rec = rec->next) {
    // Keys are compared byte for byte, so case and the exact spelling of the separators count.
    if (std::strcmp(rec->szKey, key) == 0) return rec;
  }
  return nullptr;
}

void FreeRegistry(ZuConfig* cfg) {
  ZuAttribAdd* rec = cfg->m_pCfgAddHead;
  while (rec != nullptr) {
    // Read before the record is freed, as the link lives inside it.
    ZuAttribAdd* next = rec->next;
    zuCfgFreeNode(rec);
    std::free(rec);
    rec = next;
  }
  // The enumeration cursor points into the same list and has to be reset with it.
  cfg->m_pCfgAddHead = cfg->m_pCfgAddTail = cfg->m_pCfgCurAdd = nullptr;
}

}  // namespace zucfg

using namespace zucfg;

// ---- Registration ----

ZU_EXTERN_C ZU_API ZuErr zuCfgRegistAttribValueInt(HZUConfig h, const char* szKey,
                                                   ZuAttribIntRange range, char* szAddInfo,
                                                   int nDefault) {
  // The default is stored as given, without comparing it with the range.
  Registration reg{ZU_TypeUint32, {}, true, "", "", std::to_string(nDefault)};
  reg.range.IntRange = range;
  return Register(h, szKey, reg, szAddInfo);
}

ZU_EXTERN_C ZU_API ZuErr zuCfgRegistAttribValueFloat(HZUConfig h, const char* szKey,
                                                     ZuAttribFloatRange range, char* szAddInfo,
                                                     float fDefault) {
  Registration reg{ZU_TypeFloat, {}, true, "", "", FormatFloat(fDefault)};
  reg.range.FloatRange = range;
  return Register(h, szKey, reg, szAddInfo);
}

ZU_EXTERN_C ZU_API ZuErr zuCfgRegistAttribValueString(HZUConfig h, const char* szKey,
                                                      int nStrLength, char* szAddInfo,
                                                      char* szDefault) {
  // Only the upper limit is checked here.
  if (nStrLength > kStringLengthMax) return ZU_ErrParamerErr;
  // The default is cut to 255 bytes whatever nStrLength says.
  Registration reg{ZU_TypeString, {}, true, "", "", Cut(Ampersand(szDefault), kStringDefaultMax)};
  reg.range.nStrMaxLength = nStrLength;
  return Register(h, szKey, reg, szAddInfo);
}

ZU_EXTERN_C ZU_API ZuErr zuCfgRegistAttribValueBool(HZUConfig h, const char* szKey,
                                                    char* szAddInfo, int nDefault) {
  // The default keeps its number and is not reduced to 0 or 1.
  Registration reg{ZU_TypeBool, {}, false, "", "", std::to_string(nDefault)};
  return Register(h, szKey, reg, szAddInfo);
}

ZU_EXTERN_C ZU_API ZuErr zuCfgRegistAttribValueEnum(HZUConfig h, const char* szKey,
                                                    ZuAttribEnumRange EnumRange, char* szAddInfo,
                                                    int nDefault) {
  Registration reg{ZU_TypeEnum, {}, true, EnumRangeText(EnumRange), "", std::to_string(nDefault)};
  return Register(h, szKey, reg, szAddInfo);
}

ZU_EXTERN_C ZU_API ZuErr zuCfgRegistAttribValueTime(HZUConfig h, const char* szKey,
                                                    ZuAttribSystemTimeRange range,
                                                    char* szAddInfo, ZuSystemTime* pDefault) {
  // FormatTime below works on the dereferenced default, so null has to be refused first.
  if (pDefault == nullptr) return ZU_ErrParamerErr;
  Registration reg{ZU_TypeTime, {}, true, TimeRangeText(range), "", FormatTime(*pDefault)};
  return Register(h, szKey, reg, szAddInfo);
}

// ---- Queries ----

ZU_EXTERN_C ZU_API VALUETYPE zuCfgGetAttribType(HZUConfig h, const char* szKey) {
  // A null handle, a malformed key and an unregistered key all give the same undefined type.
  if (h == nullptr) return ZU_TypeUndef;
  ZuConfig* cfg = Cfg(h);
  CZUAutoLock guard(cfg->lock);
  ZuAttribAdd* rec = nullptr;
  if (Lookup(cfg, szKey, -1, &rec) != ZU_ErrSuccess) return ZU_TypeUndef;
  return static_cast<VALUETYPE>(rec->nType);
}

ZU_EXTERN_C ZU_API ZuErr zuCfgGetAttribInfo(HZUConfig h, const char* szKey, char* szInfo) {
  return Query(h, szKey, -1, szInfo, [&](ZuAttribAdd* rec) {
    // The caller's buffer must have room for 1024 bytes, as a stored description has up to 1023
    // and the NUL.
    std::strcpy(szInfo, rec->szInfo);
    Unampersand(szInfo);
  });
}

ZU_EXTERN_C ZU_API ZuErr zuCfgGetAttribRangeInt(HZUConfig h, const char* szKey,
                                                ZuAttribIntRange* range) {
  // Range queries rely on Register having given the record a range, which it does for the types
  // other than bool.
  return Query(h, szKey, ZU_TypeUint32, range,
               [&](ZuAttribAdd* rec) { *range = rec->range->IntRange; });
}

ZU_EXTERN_C ZU_API ZuErr zuCfgGetAttribRangeFloat(HZUConfig h, const char* szKey,
                                                  ZuAttribFloatRange* range) {
  return Query(h, szKey, ZU_TypeFloat, range,
               [&](ZuAttribAdd* rec) { *range = rec->range->FloatRange; });
}

ZU_EXTERN_C ZU_API ZuErr zuCfgGetAttribRangeString(HZUConfig h, const char* szKey,
                                                   int* nStrLength) {
  return Query(h, szKey, ZU_TypeString, nStrLength,
               [&](ZuAttribAdd* rec) { *nStrLength = rec->range->nStrMaxLength; });
}

ZU_EXTERN_C ZU_API ZuErr zuCfgGetAttribRangeEnum(HZUConfig h, const char* szKey,
                                                 ZuAttribEnumRange* EnumRange) {
  // Parsed again from the stored text on each call. Entries beyond the stored item count keep
  // whatever the caller's structure held.
  return Query(h, szKey, ZU_TypeEnum, EnumRange,
               [&](ZuAttribAdd* rec) { ParseEnumRange(rec->range->EnumRange, EnumRange); });
}

ZU_EXTERN_C ZU_API ZuErr zuCfgGetAttribRangeTime(HZUConfig h, const char* szKey,
                                                 ZuAttribSystemTimeRange* prange) {
  return Query(h, szKey, ZU_TypeTime, prange,
               [&](ZuAttribAdd* rec) { ParseTimeRange(rec->range->StringRange, prange); });
}

ZU_EXTERN_C ZU_API ZuErr zuCfgGetAttribDefaultInt(HZUConfig h, const char* szKey, int* nDefault) {
  return Query(h, szKey, ZU_TypeUint32, nDefault,
               [&](ZuAttribAdd* rec) { *nDefault = std::atoi(rec->szDefault); });
}

ZU_EXTERN_C ZU_API ZuErr zuCfgGetAttribDefaultFloat(HZUConfig h, const char* szKey,
                                                    float* fDefault) {
  return Query(h, szKey, ZU_TypeFloat, fDefault, [&](ZuAttribAdd* rec) {
    *fDefault = static_cast<float>(std::atof(rec->szDefault));
  });
}

ZU_EXTERN_C ZU_API ZuErr zuCfgGetAttribDefaultString(HZUConfig h, const char* szKey,
                                                     char* szDefault) {
  return Query(h, szKey, ZU_TypeString, szDefault, [&](ZuAttribAdd* rec) {
    // Needs a buffer of 256 bytes: up to 255 for the stored default, then the NUL.
    std::strcpy(szDefault, rec->szDefault);
    Unampersand(szDefault);
  });
}

ZU_EXTERN_C ZU_API ZuErr zuCfgGetAttribDefaultBool(HZUConfig h, const char* szKey,
                                                   int* nDefault) {
  return Query(h, szKey, ZU_TypeBool, nDefault,
               [&](ZuAttribAdd* rec) { *nDefault = std::atoi(rec->szDefault); });
}

ZU_EXTERN_C ZU_API ZuErr zuCfgGetAttribDefaultEnum(HZUConfig h, const char* szKey,
                                                   int* nDefault) {
  return Query(h, szKey, ZU_TypeEnum, nDefault,
               [&](ZuAttribAdd* rec) { *nDefault = std::atoi(rec->szDefault); });
}

ZU_EXTERN_C ZU_API ZuErr zuCfgGetAttribDefaultTime(HZUConfig h, const char* szKey,
                                                   ZuSystemTime* pDefault) {
  // Only the hour, minute and second of the caller's structure are set.
  return Query(h, szKey, ZU_TypeTime, pDefault,
               [&](ZuAttribAdd* rec) { ParseTime(rec->szDefault, pDefault); });
}

// ---- Enumeration ----

ZU_EXTERN_C ZU_API char* zuCfgEnumConfig(HZUConfig h) {
  if (h == nullptr) return nullptr;
  ZuConfig* cfg = Cfg(h);
  CZUAutoLock guard(cfg->lock);
  // The cursor belongs to the store, not to the caller, so two walks over the same handle disturb
  // each other. The returned key is the record's own text: the caller must not free it, and it
  // ends when the key is registered again or the registry is freed.
  cfg->m_pCfgCurAdd = cfg->m_pCfgAddHead;
  return cfg->m_pCfgCurAdd != nullptr ? cfg->m_pCfgCurAdd->szKey : nullptr;
}

ZU_EXTERN_C ZU_API char* zuCfgGetNextKey(HZUConfig h) {
  if (h == nullptr) return nullptr;
  ZuConfig* cfg = Cfg(h);
  CZUAutoLock guard(cfg->lock);
  if (cfg->m_pCfgCurAdd == nullptr) return nullptr;
  // After the last key the cursor is null, and further calls return null until zuCfgEnumConfig
  // starts again.
  cfg->m_pCfgCurAdd = cfg->m_pCfgCurAdd->next;
  return cfg->m_pCfgCurAdd != nullptr ? cfg->m_pCfgCurAdd->szKey : nullptr;
}

// ---- Attribute stream ----

ZU_EXTERN_C ZU_API ZuErr zuCfgGetAddHead(HZUConfig h) {
  if (h == nullptr) return ZU_ErrNullReturn;
  ZuConfig* cfg = Cfg(h);
  CZUAutoLock guard(cfg->lock);
  return BuildAttributeTree(cfg) ? ZU_ErrSuccess : ZU_ErrNullReturn;
}

// Returns a node owned by the attribute tree. Creating a path here registers nothing, so the next
// rebuild from the records drops it.
ZU_EXTERN_C ZU_API void* zuJudgeAndCreatePathforAdd(HZUConfig h, const char* szKey) {
  if (h == nullptr) return nullptr;
  ZuConfig* cfg = Cfg(h);
  CZUAutoLock guard(cfg->lock);
  std::vector<std::string> names;
  if (!SplitKey(szKey, names) || names[0] != "root") return nullptr;
  if (cfg->m_pCfgAddLoad == nullptr) {
    FreeTree(cfg->m_pCfgAddNode);
    cfg->m_pCfgAddNode = NewTree(&cfg->m_pCfgAddLoad);
    if (cfg->m_pCfgAddNode == nullptr) return nullptr;
  }
  return WalkKey(cfg->m_pCfgAddLoad, names, true);
}

// Frees what the record owns but not the record itself, which Register reuses and FreeRegistry
// frees separately. It does not unlink the record either.
ZU_EXTERN_C ZU_API ZuErr zuCfgFreeNode(ZuAttribAdd* pNode) {
  if (pNode == nullptr) return ZU_ErrParamerErr;
  std::free(pNode->szKey);
  std::free(pNode->szInfo);
  std::free(pNode->szDefault);
  if (pNode->range != nullptr) {
    // nType must still be the type the range was stored under; for other types the range owns no
    // text.
    if (pNode->nType == ZU_TypeEnum) std::free(pNode->range->EnumRange);
    if (pNode->nType == ZU_TypeTime) std::free(pNode->range->StringRange);
    std::free(pNode->range);
  }
  // With the pointers cleared, a second call on the same record frees nothing twice.
  pNode->szKey = pNode->szInfo = pNode->szDefault = nullptr;
  pNode->range = nullptr;
  return ZU_ErrSuccess;
}

ZU_EXTERN_C ZU_API char* zuCfgGetAttStream(HZUConfig h, int* nAttLen) {
  if (h == nullptr) return nullptr;
  ZuConfig* cfg = Cfg(h);
  CZUAutoLock guard(cfg->lock);
  std::string text;
  if (!BuildAttributeTree(cfg) || !WriteDocument(cfg->m_pCfgAddNode, false, text)) return nullptr;
  size_t size = text.size() + 1;
  // The buffer grows in doublings from 1024: a text needing 1500 bytes gets 2048.
  size_t cap = 1024;
  while (cap < size) cap *= 2;
  char* buf = static_cast<char*>(std::malloc(cap));
  if (buf == nullptr) return nullptr;
  std::memcpy(buf, text.c_str(), size);
  // The old stream is released only once the new one is complete, so a failure leaves the earlier
  // pointer valid, while a success ends it. The store owns the buffer.
  std::free(cfg->m_szCfgAttribStream);
  cfg->m_szCfgAttribStream = buf;
  // The reported length includes the closing NUL.
  cfg->m_nCfgAttribSize = static_cast<int>(size);
  if (nAttLen != nullptr) *nAttLen = cfg->m_nCfgAttribSize;
  return buf;
}

ZU_EXTERN_C ZU_API ZuErr zuCfgFreeAttStream(HZUConfig h) {
  if (h == nullptr) return ZU_ErrParamerErr;
  ZuConfig* cfg = Cfg(h);
  CZUAutoLock guard(cfg->lock);
  std::free(cfg->m_szCfgAttribStream);
  cfg->m_szCfgAttribStream = nullptr;
  cfg->m_nCfgAttribSize = 0;
  // Freeing the stream also ends a running key enumeration.
  cfg->m_pCfgCurAdd = nullptr;
  return ZU_ErrSuccess;
}

ZU_EXTERN_C ZU_API ZuErr zuCfgLoadAddStream(HZUConfig h, char* szAddXml) {
  if (h == nullptr) return ZU_ErrParamerErr;
  ZuConfig* cfg = Cfg(h);
  CZUAutoLock guard(cfg->lock);
  mxml_node_t* top = LoadDocument(szAddXml, true, kMaxDepth + 1);
  // Up to here, and if "root" is missing, neither the current tree nor the registry has changed.
  if (top == nullptr) return ZU_ErrNullReturn;
  mxml_node_t* root = FindRoot(top);
  if (root == nullptr) {
    FreeTree(top);
    return ZU_ErrNullReturn;
  }
  FreeTree(cfg->m_pCfgAddNode);
  // The store takes over the parsed tree. Records already registered stay; keys in the stream are
  // added or replace those with the same key.
  cfg->m_pCfgAddNode = top;
  cfg->m_pCfgAddLoad = root;
  std::vector<const char*> path;
  for (mxml_node_t* el = root; el != nullptr; el = mxmlWalkNext(el, root, MXML_DESCEND)) {
    if (mxmlGetType(el) != MXML_ELEMENT) continue;
    const char* name = mxmlGetElement(el);
    // The parser keeps comments and declarations as elements whose names begin with '!' or '?'.
    if (name[0] == '!' || name[0] == '?' || IsAttribName(name)) continue;
    // Elements that only lead to deeper keys carry no type and are passed over; the walk still
    // goes into them.
    if (FindChild(el, "AttribType") == nullptr) continue;
    bool insideAttribute = false;
    // Skips elements nested inside an attribute element, which would otherwise produce a key
    // containing a reserved name.
    for (mxml_node_t* p = mxmlGetParent(el); p != nullptr && p != root; p = mxmlGetParent(p)) {
      if (IsAttribName(mxmlGetElement(p))) insideAttribute = true;
    }
    if (insideAttribute) continue;
    // The key from "root" down: whatever encloses root is not part of it.
    path.clear();
    for (mxml_node_t* p = el; p != nullptr; p = mxmlGetParent(p)) {
      path.push_back(mxmlGetElement(p));
      if (p == root) break;
    }
    std::string key;
    // The path was collected from the element upwards, so it is read backwards: {"b", "a", "root"}
    // gives "root\a\b", with no separator after the last name.
    for (size_t i = path.size(); i-- > 0;) {
      key += path[i];
      if (i != 0) key += '\\';
    }
    // Register would refuse a key this long anyway, so only this entry is skipped.
    if (key.size() > kKeyMax) continue;
    RegisterLoaded(h, key, el);
  }
  return ZU_ErrSuccess;
}
