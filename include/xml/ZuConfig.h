#ifndef ZU_XML_ZUCONFIG_H
#define ZU_XML_ZUCONFIG_H

// Configuration store: typed values held as a GBK XML document of nested elements, and the
// registry of its keys (type, description, default, range).
//
// Keys are element paths from "root" joined by backslashes (root\net\port); empty names are
// skipped, a backslash that is the second byte of a GBK character is part of the name. A key
// never holds a blank, nor a name with & < > " ' /, a leading ! or ?, a control byte or a
// broken GBK character; it is at most 128 names deep. Such keys are refused with 2.
//
// Every function of a store holds the store's recursive mutex for the whole call, observers
// and the save callback included, so a store may be shared by threads and an observer may set
// values again.
//
// Saving writes the whole document to a temporary file with a short name of its own in the
// file's folder (with the old file's mode), checks every write, syncs it and renames it over the
// file; on any failure the old file stays and the call answers 6 (ZU_ErrOpenFileFailed) while
// the tree keeps the value. When the path is a symbolic link, the file the link names is
// replaced (its temporary beside it) and the link stays. Temporaries are named
// ".~zu.<pid>.<n>" (the next free number); each save and each create with a path removes
// those that killed saves left beside the file: those of ended processes and of this one at
// once, another live process's once ten minutes old, as a program that saves without locking
// may be writing it (one that a save is writing now is locked and stays), so no number of
// leftovers makes a save fail.
// A file that existed but did not load is set aside before the first save, as the newest of at
// most ZU_CFG_MAX_BAD_COPIES copies "<path>.bad" (the oldest), "<path>.bad1", ...
// "<path>.bad9" (the newest); with all of them there, the oldest goes and the others move down.
// For a file name too long to take ".bad9" within the name limit, the copies' names start with
// the file name cut to fit.
//
// Texts handed out (value stream, attribute stream, keys of the enumeration) stay the store's:
// valid until the next request of the same kind, the matching release call, a save through the
// save callback (value stream) or zuCfgDestroy.

#include "os/ZuErr.h"
#include "os/ZuExport.h"
#include "os/ZuTypes.h"

// Set-aside copies of documents that did not load kept per file.
#define ZU_CFG_MAX_BAD_COPIES 10

typedef void* HZUConfig;

typedef enum {
  ZU_TypeUint32 = 0,
  ZU_TypeFloat = 1,
  ZU_TypeString = 2,
  ZU_TypeEnum = 3,
  ZU_TypeBool = 4,
  ZU_TypeTime = 5,
  ZU_TypeUndef = 6
} VALUETYPE;

typedef int (*ZuCallBackCfgProEvent)(void*, void*, void*);
// Returns the document text (the caller's; the store never frees it), or null for none.
typedef char* (*ZuCallBackLoadCfg)(unsigned long dwUserData);
// Receives the value stream and its length including the NUL; the result is not consulted.
typedef ZuErr (*ZuCallBackSaveCfg)(char* szText, unsigned int nLength, unsigned long dwUserData);
// pValue: int* (int, bool, enum setters), float*, char* (string, blanks given as '&' by the
// delayed setter), ZuSystemTime*. Setting *pFlag to 1 stops the chain; the set answers 2.
typedef void (*zuCfgObserverCb)(HZUConfig hConfig, const char* szKey, void* pValue,
                                void* pUserData, int* pFlag);

typedef struct {
  int nValMin;
  int nValMax;
} ZuAttribIntRange;

typedef struct {
  float fltValMin;
  float fltValMax;
} ZuAttribFloatRange;

typedef struct {
  int nEumeItemCount;
  int nEnumValue[32];
  char szEnumDescription[32][32];
} ZuAttribEnumRange;

typedef struct {
  ZuSystemTime stValMin;
  ZuSystemTime stValMax;
} ZuAttribSystemTimeRange;

typedef union {
  ZuAttribIntRange IntRange;
  ZuAttribFloatRange FloatRange;
  int nStrMaxLength;
  char* EnumRange;    // enumeration range text, owned by the record
  char* StringRange;  // time range text, owned by the record
} ZuAttribRange;

// One registered key; a doubly linked list in registration order owned by the store.
typedef struct _ZuAttribAdd {
  struct _ZuAttribAdd* prev;
  struct _ZuAttribAdd* next;
  int nType;  // VALUETYPE
  char* szKey;
  ZuAttribRange* range;  // null for bool
  char* szInfo;          // blanks held as '&'
  char* szDefault;
} ZuAttribAdd;

#ifdef __cplusplus
static_assert(sizeof(ZuAttribEnumRange) == 1156, "ZuAttribEnumRange goes by value");
static_assert(sizeof(ZuAttribSystemTimeRange) == 32, "two 16-byte times");
#endif

ZU_BEGIN_C

// ---- Life cycle ----

// A store on a file (created folders, parsed when it exists; a path of 512 bytes or more
// fails), or in memory for a null or empty path. A file that is there but cannot be opened or
// read (no descriptor left, a folder, no permission) fails the create: null, errno says why,
// the file stays untouched. A file read in full that does not load is moved aside on the first
// save, as "<path>.bad", or "<path>.bad1", "<path>.bad2", ... when earlier ones are there.
ZU_API HZUConfig zuCfgCreate(const char* szSavePath, ZuCallBackCfgProEvent fn_event);
// A store on callbacks: with both callbacks the load callback's text is parsed once; a save
// callback receives every later save instead of a file.
ZU_API HZUConfig zuCfgCreateEx(ZuCallBackSaveCfg fCb_save, ZuCallBackLoadCfg fCb_load,
                               ZuCallBackCfgProEvent fn_event, unsigned long dwUserData);
ZU_API ZuErr zuCfgDestroy(HZUConfig hConfig);

// ---- Values ----
// Getters: 2 for a null handle, key or output; when the key has no element, the registered
// default (4 unregistered, 2 other type); 5 when the element does not hold one text (a
// childless element reads as "" through the string getter); 0.
ZU_API ZuErr zuCfgGetAttribValueInt(HZUConfig hConfig, const char* szKey, int* value);
ZU_API ZuErr zuCfgGetAttribValueFloat(HZUConfig hConfig, const char* szKey, float* value);
// value holds at least 512 bytes; a stored text of more than 511 bytes gives 7, value untouched.
ZU_API ZuErr zuCfgGetAttribValueString(HZUConfig hConfig, const char* szKey, char* value);
ZU_API ZuErr zuCfgGetAttribValueBool(HZUConfig hConfig, const char* szKey, int* value);
ZU_API ZuErr zuCfgGetAttribValueEnum(HZUConfig hConfig, const char* szKey, int* value);
ZU_API ZuErr zuCfgGetAttribValueTime(HZUConfig hConfig, const char* szKey, ZuSystemTime* value);

// Immediate setters: set, save, tell the observers. Int, float and string values must pass
// the key's registration (same type, inclusive range, whole length within the maximum and 255
// bytes; 511 for the delayed string setter), else 2. 6 when the save fails (the tree keeps
// the value), 2 when an observer stopped the chain.
ZU_API ZuErr zuCfgSetAttribValueInt(HZUConfig hConfig, const char* szKey, int value);
ZU_API ZuErr zuCfgSetAttribValueFloat(HZUConfig hConfig, const char* szKey, float value);
ZU_API ZuErr zuCfgSetAttribValueString(HZUConfig hConfig, const char* szKey, char* value);
ZU_API ZuErr zuCfgSetAttribValueBool(HZUConfig hConfig, const char* szKey, int value);
ZU_API ZuErr zuCfgSetAttribValueEnum(HZUConfig hConfig, const char* szKey, int value);
ZU_API ZuErr zuCfgSetAttribValueTime(HZUConfig hConfig, const char* szKey, ZuSystemTime* value);
// Delayed setters: the same, without the save (the next immediate set, load or flush writes).
ZU_API ZuErr zuCfgSetAttribValueDelayInt(HZUConfig hConfig, const char* szKey, int value);
ZU_API ZuErr zuCfgSetAttribValueDelayFloat(HZUConfig hConfig, const char* szKey, float fValue);
ZU_API ZuErr zuCfgSetAttribValueDelayString(HZUConfig hConfig, const char* szKey, char* value);
ZU_API ZuErr zuCfgSetAttribValueDelayBool(HZUConfig hConfig, const char* szKey, int value);
ZU_API ZuErr zuCfgSetAttribValueDelayEnum(HZUConfig hConfig, const char* szKey, int value);
ZU_API ZuErr zuCfgSetAttribValueDelayTime(HZUConfig hConfig, const char* szKey,
                                          ZuSystemTime* value);
ZU_API ZuErr zuCfgFlush(HZUConfig hConfig);

// ---- Value stream ----
ZU_API char* zuCfgGetValStream(HZUConfig hConfig, int* nValLen);
ZU_API ZuErr zuCfgFreeValStream(HZUConfig hConfig);
// Parses the text; only a text that loads replaces the tree (else 1, the old tree stays).
// Streams come from peers, and one parse both bounds a stream and builds the store's tree from
// it (libxml2, counting as it reads; the store's files are read by Mini-XML). A text does not
// load that is not well-formed XML, holds a DOCTYPE (whatever it declares or hides), has an
// element with more than ZU_XML_MAX_ATTRIBUTES (256) attributes (a check of them against each
// other grows with their square: 1,000 cost 8 ms, 16,000 nearly a second), more than
// ZU_XML_MAX_NAMESPACES (64) namespace declarations in scope, or more than ZU_XML_MAX_DEPTH
// levels (xml/ZuXml.h); nor one the store could not write back as read (deeper than 128
// levels, unreadable names or texts, a blank given by a character reference in a text).
// Elements and other nodes are bounded by the text's size alone: the device command that
// carries a stream takes 1 MiB, which loads in well under a second. The store writes no
// attributes of its own but keeps those of the text it loaded (a file's are not bounded), and
// a copy (zuCfgCopy) takes them all. Then saves: 6 when that fails.
ZU_API ZuErr zuCfgLoadValStream(HZUConfig hConfig, char* szValXml);
// Observer table, attribute stream and value stream of the source into the destination;
// 13 for a null handle or a failed load.
ZU_API ZuErr zuCfgCopy(HZUConfig pDesConfig, HZUConfig pSrcConfig);

// ---- Steps, exported under their own names ----
// The element of a key (an opaque node of the value tree), or null.
ZU_API void* zuJudgePath(HZUConfig hConfig, const char* szKey);
// Creates the missing elements of a key: 0 done, 1 failed.
ZU_API int zuJudgeAndCreatePath(HZUConfig hConfig, const char* szKey);
ZU_API ZuErr zuSaveFile(HZUConfig hConfig);
// A fresh tree: the declaration and an empty "root".
ZU_API ZuErr zuCreateDefaultTree(HZUConfig hConfig);
// Parser callbacks (node, event, data): both keep every parsed node.
ZU_API void zuSaxCb(void* node, int event, void* data);
ZU_API void zuSaxCbNull(void* node, int event, void* data);

// ---- Observers ----
// 13 null handle; 21 with 32 registered; a null callback is ignored; a present callback gets
// the new user value.
ZU_API ZuErr zuCfgRefObserver(HZUConfig hConfig, zuCfgObserverCb cb, void* pUserData);
ZU_API ZuErr zuCfgReleaseAllObserver(HZUConfig hConfig);

// ---- Key registry ----
// Register a key or replace every attribute of a registered one in place. 2 for a refused key,
// description or default (blanks are held as '&'; descriptions are cut to 1,023 bytes, string
// defaults to 255), 8 without memory.
ZU_API ZuErr zuCfgRegistAttribValueInt(HZUConfig hConfig, const char* szKey,
                                       ZuAttribIntRange range, char* szAddInfo, int nDefault);
ZU_API ZuErr zuCfgRegistAttribValueFloat(HZUConfig hConfig, const char* szKey,
                                         ZuAttribFloatRange range, char* szAddInfo,
                                         float fDefault);
// A maximum above 256 gives 2.
ZU_API ZuErr zuCfgRegistAttribValueString(HZUConfig hConfig, const char* szKey, int nStrLength,
                                          char* szAddInfo, char* szDefault);
ZU_API ZuErr zuCfgRegistAttribValueBool(HZUConfig hConfig, const char* szKey, char* szAddInfo,
                                        int nDefault);
ZU_API ZuErr zuCfgRegistAttribValueEnum(HZUConfig hConfig, const char* szKey,
                                        ZuAttribEnumRange EnumRange, char* szAddInfo,
                                        int nDefault);
ZU_API ZuErr zuCfgRegistAttribValueTime(HZUConfig hConfig, const char* szKey,
                                        ZuAttribSystemTimeRange range, char* szAddInfo,
                                        ZuSystemTime* pDefault);

ZU_API VALUETYPE zuCfgGetAttribType(HZUConfig hConfig, const char* szKey);
// Copies the description (at most 1,024 bytes with the NUL) with blanks given back.
ZU_API ZuErr zuCfgGetAttribInfo(HZUConfig hConfig, const char* szKey, char* szInfo);
// 0 with the range; 2 other type; 4 not registered (the record untouched).
ZU_API ZuErr zuCfgGetAttribRangeInt(HZUConfig hConfig, const char* szKey,
                                    ZuAttribIntRange* range);
ZU_API ZuErr zuCfgGetAttribRangeFloat(HZUConfig hConfig, const char* szKey,
                                      ZuAttribFloatRange* range);
ZU_API ZuErr zuCfgGetAttribRangeString(HZUConfig hConfig, const char* szKey, int* nStrLength);
ZU_API ZuErr zuCfgGetAttribRangeEnum(HZUConfig hConfig, const char* szKey,
                                     ZuAttribEnumRange* EnumRange);
ZU_API ZuErr zuCfgGetAttribRangeTime(HZUConfig hConfig, const char* szKey,
                                     ZuAttribSystemTimeRange* prange);
ZU_API ZuErr zuCfgGetAttribDefaultInt(HZUConfig hConfig, const char* szKey, int* nDefault);
ZU_API ZuErr zuCfgGetAttribDefaultFloat(HZUConfig hConfig, const char* szKey, float* fDefault);
// szDefault holds at least 256 bytes.
ZU_API ZuErr zuCfgGetAttribDefaultString(HZUConfig hConfig, const char* szKey, char* szDefault);
ZU_API ZuErr zuCfgGetAttribDefaultBool(HZUConfig hConfig, const char* szKey, int* nDefault);
ZU_API ZuErr zuCfgGetAttribDefaultEnum(HZUConfig hConfig, const char* szKey, int* nDefault);
ZU_API ZuErr zuCfgGetAttribDefaultTime(HZUConfig hConfig, const char* szKey,
                                       ZuSystemTime* pDefault);

// The first registered key (resets the cursor) and the following ones; null at the end.
ZU_API char* zuCfgEnumConfig(HZUConfig hConfig);
ZU_API char* zuCfgGetNextKey(HZUConfig hConfig);

// ---- Attribute stream ----
ZU_API char* zuCfgGetAttStream(HZUConfig hConfig, int* nAttLen);
ZU_API ZuErr zuCfgFreeAttStream(HZUConfig hConfig);
// Builds the attribute tree from the registry: 0, or 1.
ZU_API ZuErr zuCfgGetAddHead(HZUConfig hConfig);
// The element of a key in the attribute tree (created when missing), or null.
ZU_API void* zuJudgeAndCreatePathforAdd(HZUConfig hConfig, const char* szKey);
// Releases the texts and the range of one record, not the record.
ZU_API ZuErr zuCfgFreeNode(ZuAttribAdd* pNode);
// Registers every key of an attribute stream: 0; 1 when the text does not load (as for
// zuCfgLoadValStream) or has no "root"; 2 for a null handle.
ZU_API ZuErr zuCfgLoadAddStream(HZUConfig hConfig, char* szAddXml);

ZU_END_C

#endif
