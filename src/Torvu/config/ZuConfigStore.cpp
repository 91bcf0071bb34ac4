// The value side of the configuration store: life cycle, typed getters and setters, saving,
// the value stream and observers.

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "ZuGbkText.h"
#include "ZuInternal.h"
#include "ZuSafeFile.h"
#include "config/ZuCfgText.h"
#include "config/ZuConfigImpl.h"
#include "file/ZuFile.h"

namespace zucfg {

namespace {

// Counts the terminator: a save path of 511 bytes is accepted and one of 512 refused. zuCfgCreate
// also sizes its folder buffer with it.
constexpr size_t kPathMax = 512;
// The two setter limits are in bytes of the caller's text, taken before Ampersand turns it into
// the stored form.
constexpr size_t kImmediateMax = 255;
constexpr size_t kDelayedMax = 511;
// Longest stored text the string getter hands out. With the terminator a caller's buffer may need
// 512 bytes.
constexpr size_t kGetterMax = 511;

// Allocates with malloc because zuCfgDestroy releases the path with free. Null when memory runs
// out.
char* Dup(const std::string& s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (p != nullptr) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// What reading the document file gave.
enum class FileRead {
  kMissing,  // no file at the path
  kRead,     // read in full into out
  kFailed,   // there but not opened or not read (out of descriptors, a folder, ...); errno kept
};

// Appends to out without clearing it, so after kFailed it may hold the part read before the error.
FileRead ReadWholeFile(const char* path, std::string& out) {
  zu::internal::UniqueFd file(open(path, O_RDONLY | O_CLOEXEC));
  // ENOENT alone counts as missing. For other errors a document may well be there, and taking it
  // for missing would let a later save replace it.
  if (!file.Valid()) return errno == ENOENT ? FileRead::kMissing : FileRead::kFailed;
  char buf[65536];
  while (true) {
    ssize_t n = read(file.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Closing the descriptor can change errno, which zuCfgCreate passes on to its caller, so it
      // is kept across the Reset.
      int err = errno;
      file.Reset();
      errno = err;
      return FileRead::kFailed;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return FileRead::kRead;
}

// Renames from to to unless to exists; true when moved or when from is gone already.
bool MoveNoReplace(const std::string& from, const std::string& to, bool* taken) {
  *taken = false;
  // The kernel checks and renames in one step, so a copy that another process puts at the target
  // in the meantime is not overwritten.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == ENOENT) return true;
  if (errno == EEXIST) {
    *taken = true;
    return false;
  }
  // EINVAL and ENOSYS mean that the flag or the call is not supported. Other errors are real
  // failures, returned with taken still false so that SetAside gives up instead of trying again.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the no-replace rename: look first.
  struct stat st;
  // lstat does not follow links, so a symbolic link that points nowhere still counts as a taken
  // name.
  if (lstat(to.c_str(), &st) == 0) {
    *taken = true;
    return false;
  }
  return rename(from.c_str(), to.c_str()) == 0 || errno == ENOENT;
}

// The number is left out for 0: the names run .bad, .bad1, .bad2 and so on.
std::string AsideName(const std::string& base, unsigned n) {
  return base + ".bad" + (n ? std::to_string(n) : std::string());
}

// What the set-aside names of path start with: path itself, or, when "<name>.bad<n>" would
// pass the folder's name limit, path with its last name cut (between whole GBK characters) so
// that every set-aside name fits.
std::string AsideBase(const std::string& path) {
  // For "/etc/app/cfg.xml" the last slash is at 8, so start is 9 and folder is "/etc/app/".
  // Without a slash start is 0 and the current folder is asked for its limit.
  const size_t slash = path.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const std::string folder = start ? path.substr(0, start) : std::string(".");
  long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
  // pathconf gives -1 both on failure and when there is no fixed limit. NAME_MAX stands in for
  // either.
  if (limit <= 0) limit = NAME_MAX;
  const size_t suffix = 4 + std::to_string(ZU_CFG_MAX_BAD_COPIES - 1).size();  // ".bad9"
  const size_t name = path.size() - start;
  // With a limit of 255 and a suffix of 5, a name of 250 bytes is kept and one of 251 is cut to at
  // most 250. The second test keeps limit - suffix below from wrapping around, as it is unsigned.
  if (name + suffix <= static_cast<size_t>(limit) || static_cast<size_t>(limit) <= suffix) return path;
  return path.substr(0, start + zu::gbk::Cut(path.c_str() + start, name, limit - suffix));
}

// Moves a document that was read in full and did not load out of the way, as the newest of at
// most ZU_CFG_MAX_BAD_COPIES set-aside copies: path.bad (oldest), path.bad1, ... When all
// are there the oldest goes and the others move down one name. A copy is never replaced.
bool SetAside(const std::string& path) {
  const unsigned kMax = ZU_CFG_MAX_BAD_COPIES;
  const std::string base = AsideBase(path);
  // Each round starts from a new listing, because another process may have added, moved or removed
  // copies since the last one. Four rounds bound the wait.
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::vector<unsigned> present;
    // Counting upwards leaves present sorted by age, so its front is the oldest copy.
    for (unsigned n = 0; n < kMax; ++n) {
      struct stat st;
      if (lstat(AsideName(base, n).c_str(), &st) == 0) present.push_back(n);
    }
    if (present.size() >= kMax) {
      // ENOENT is fine here: another process removed the oldest copy first, and the name is free
      // either way.
      if (unlink(AsideName(base, present.front()).c_str()) != 0 && errno != ENOENT) return false;
      present.erase(present.begin());
    }
    // Close the gaps, oldest first, so that the names keep the order of age.
    unsigned next = 0;
    bool taken = false;
    // With copies 0, 2 and 3 present, 0 stays, 2 moves to 1 and 3 to 2, and next ends at 3 for the
    // new copy. Going upwards means each target name has just been vacated or was a gap.
    for (unsigned n : present) {
      if (n != next && !MoveNoReplace(AsideName(base, n), AsideName(base, next), &taken)) {
        if (!taken) return false;
        break;
      }
      ++next;
    }
    if (taken) continue;  // another process is setting aside too: look again
    // next is below kMax here, since a full set lost its oldest entry above. If the name was taken
    // meanwhile, the loop looks again.
    if (MoveNoReplace(path, AsideName(base, next), &taken)) return true;
    if (!taken) return false;
  }
  // All rounds were lost to other processes. The document is still in place, and ReplaceFile then
  // refuses to save over it.
  return false;
}

// Temporary file beside the target, synced, renamed over it. The old file stays on failure.
ZuErr ReplaceFile(ZuConfig* cfg, const std::string& text) {
  std::string path;
  // Through a symbolic link: the file it names is set aside and replaced; the link stays.
  if (!zu::internal::ResolveSaveTarget(cfg->m_szCfgSvPath, &path)) return ZU_ErrOpenFileFailed;
  // Set by zuCfgCreate when the file was read but did not load. Its content is not in the tree, so
  // writing without moving it aside would lose it.
  if (cfg->m_bFileUnread) {
    if (!SetAside(path)) return ZU_ErrOpenFileFailed;
    // Cleared after the move has worked, so a failed attempt is repeated at the next save, and
    // later saves do not set aside the good file written here.
    cfg->m_bFileUnread = false;
  }
  return zu::internal::ReplaceFileContents(path, text.data(), text.size())
             ? ZU_ErrSuccess
             : ZU_ErrOpenFileFailed;
}

// The value stream into the store's buffer, grown in steps of 1,024 bytes.
char* BuildValStream(ZuConfig* cfg, int* len) {
  if (cfg->m_pCfgSvHead == nullptr) return nullptr;
  std::string text;
  if (!WriteDocument(cfg->m_pCfgSvHead, true, text)) return nullptr;
  // The old buffer goes once the new text exists, so a failed WriteDocument leaves the earlier
  // stream usable. From here on, pointers handed out earlier are dead.
  std::free(cfg->m_szCfgValStream);
  cfg->m_szCfgValStream = nullptr;
  cfg->m_nCfgValSize = 0;
  size_t size = text.size() + 1;
  // Rounds up to whole steps: a text of 1,000 bytes has size 1,001 and gets 1,024; a text of 1,024
  // bytes has size 1,025 and gets 2,048.
  size_t cap = (size + 1023) / 1024 * 1024;
  char* buf = static_cast<char*>(std::malloc(cap));
  if (buf == nullptr) return nullptr;
  std::memcpy(buf, text.c_str(), size);
  cfg->m_szCfgValStream = buf;
  // The stored size and *len both include the terminator. *len is left alone when the function
  // returns null.
  cfg->m_nCfgValSize = static_cast<int>(size);
  if (len != nullptr) *len = cfg->m_nCfgValSize;
  return buf;
}

// The callers hold the store's lock. A save callback takes precedence over the path, and either
// way the whole tree is written, so earlier delayed changes go out too.
ZuErr Save(ZuConfig* cfg) {
  if (cfg->fn_save != nullptr) {
    int len = 0;
    char* text = BuildValStream(cfg, &len);
    if (text == nullptr) return ZU_ErrNullReturn;
    // The callback runs under the lock and gets the store's own buffer, which the next stream
    // build frees. Once it has been called the save counts as done.
    cfg->fn_save(text, static_cast<unsigned int>(len), cfg->m_UserData);
    return ZU_ErrSuccess;
  }
  // A store without a path lives in memory, so having nowhere to write is a success and not an
  // error.
  if (cfg->m_szCfgSvPath == nullptr || cfg->m_pCfgSvHead == nullptr) return ZU_ErrSuccess;
  std::string text;
  if (!WriteDocument(cfg->m_pCfgSvHead, true, text)) return ZU_ErrMemoryAlloc;
  return ReplaceFile(cfg, text);
}

// Takes ownership of top. m_pCfgSvHead owns the whole document while m_pCfgLoadHead points to the
// root inside it, so the two must change together and just the first is ever freed.
void SetTree(ZuConfig* cfg, mxml_node_t* top) {
  FreeTree(cfg->m_pCfgSvHead);
  cfg->m_pCfgSvHead = top;
  cfg->m_pCfgLoadHead = FindRoot(top);
}

// Builds the new tree before freeing the old one, so that running out of memory leaves the store
// as it was.
bool FreshTree(ZuConfig* cfg) {
  mxml_node_t* root = nullptr;
  mxml_node_t* top = NewTree(&root);
  if (top == nullptr) return false;
  FreeTree(cfg->m_pCfgSvHead);
  cfg->m_pCfgSvHead = top;
  cfg->m_pCfgLoadHead = root;
  return true;
}

// Parses a text into the store; false (tree unchanged) when it does not load or has no root.
// fromPeer: see LoadDocument.
bool LoadText(ZuConfig* cfg, const char* text, bool fromPeer = false) {
  mxml_node_t* top = LoadDocument(text, fromPeer);
  if (top == nullptr) return false;
  // Key walks start at the root, so a document that parses but lacks one is dropped before it can
  // replace the current tree.
  if (FindRoot(top) == nullptr) {
    FreeTree(top);
    return false;
  }
  SetTree(cfg, top);
  return true;
}

// Calls the observers on a copy of the table; true when one of them stopped the chain.
bool Notify(ZuConfig* cfg, const char* key, void* value) {
  // Working on a copy lets an observer register or release observers during the call. Such changes
  // take effect from the next notification.
  int count = cfg->m_CfgObserverCnt;
  zuCfgObserverCb cbs[kMaxObservers];
  void* data[kMaxObservers];
  std::memcpy(cbs, cfg->fn_CfgObserver, sizeof cbs);
  std::memcpy(data, cfg->m_pObserverData, sizeof data);
  // The flag is shared along the chain and not reset between calls. An observer that sets it to 1
  // keeps the later ones from being called, but the value is already in the tree.
  int flag = -1;
  for (int i = 0; i < count; ++i) {
    if (cbs[i] == nullptr) continue;
    cbs[i](cfg, key, value, data[i], &flag);
    if (flag == 1) return true;
  }
  return false;
}

// The registration test of int, float and string values.
bool Accepts(ZuConfig* cfg, const char* key, VALUETYPE type, const void* value, size_t maxLen) {
  // A key must be registered with the same type and have a range, otherwise the value is refused.
  // Both ends of a range are allowed values.
  ZuAttribAdd* rec = FindRecord(cfg, key);
  if (rec == nullptr || rec->nType != type || rec->range == nullptr) return false;
  switch (type) {
    case ZU_TypeUint32: {
      int v = *static_cast<const int*>(value);
      return v >= rec->range->IntRange.nValMin && v <= rec->range->IntRange.nValMax;
    }
    case ZU_TypeFloat: {
      float v = *static_cast<const float*>(value);
      return !std::isnan(v) && v >= rec->range->FloatRange.fltValMin &&
             v <= rec->range->FloatRange.fltValMax;
    }
    case ZU_TypeString: {
      size_t len = std::strlen(static_cast<const char*>(value));
      // The registered maximum is tested for being negative first, as the cast would turn -1 into
      // a huge limit. The length, in bytes, must then satisfy both it and the setter's own
      // maximum.
      return rec->range->nStrMaxLength >= 0 &&
             len <= static_cast<size_t>(rec->range->nStrMaxLength) && len <= maxLen;
    }
    default:
      return false;
  }
}

// Steps 4 to 7 of a set: path, leaf text, save, observers.
ZuErr Store(ZuConfig* cfg, const char* key, const std::vector<std::string>& names,
            const std::string& text, bool immediate, void* observed) {
  // The callers hold the lock and have split and checked the key. Keys must start at "root", the
  // element where the walk begins.
  if (names[0] != "root") return ZU_ErrNotExist;
  // There is no root yet when the file was read but did not load. The first set starts a new
  // document in that case.
  if (cfg->m_pCfgLoadHead == nullptr && !FreshTree(cfg)) return ZU_ErrMemoryAlloc;
  // Creates the elements missing on the way. They stay in the tree even if a later step fails.
  mxml_node_t* leaf = WalkKey(cfg->m_pCfgLoadHead, names, true);
  if (leaf == nullptr) return ZU_ErrMemoryAlloc;
  mxml_node_t* child = mxmlGetFirstChild(leaf);
  // A second child, or an element below the leaf, is a branch: setting it would drop keys.
  if (child != nullptr && (mxmlGetNextSibling(child) != nullptr || mxmlGetType(child) != MXML_TEXT)) {
    return ZU_ErrTypeErr;
  }
  // The new text is added before the old one is removed, so a failed allocation keeps the old
  // value. Removing the old child restores the single text child that LeafText insists on.
  if (mxmlNewText(leaf, 0, text.c_str()) == nullptr) return ZU_ErrMemoryAlloc;
  if (child != nullptr) FreeTree(child);
  ZuErr saved = immediate ? Save(cfg) : ZU_ErrSuccess;
  // Observers are told even when the save failed, because the tree has changed by then.
  bool stopped = Notify(cfg, key, observed);
  // A failed save outranks a stopped chain. Neither undoes the change: ZU_ErrParamerErr from here
  // means that an observer stopped the chain, with the value already set.
  if (saved != ZU_ErrSuccess) return ZU_ErrOpenFileFailed;
  return stopped ? ZU_ErrParamerErr : ZU_ErrSuccess;
}

ZuErr SetInt(HZUConfig h, const char* key, int value, VALUETYPE type, bool immediate) {
  if (h == nullptr) return ZU_ErrParamerErr;
  ZuConfig* cfg = Cfg(h);
  CZUAutoLock guard(cfg->lock);
  std::vector<std::string> names;
  if (!SplitKey(key, names)) return ZU_ErrParamerErr;
  // Int values must pass the registered range. Bool and enum values share this function but skip
  // that test, so they need no registration.
  if (type == ZU_TypeUint32 && !Accepts(cfg, key, type, &value, 0)) return ZU_ErrParamerErr;
  char text[32];
  std::snprintf(text, sizeof text, "%d", value);
  // Observers see the address of this local value, valid during the call. Changing it has no
  // effect on the store, as the text is already formatted.
  return Store(cfg, key, names, text, immediate, &value);
}

ZuErr SetFloat(HZUConfig h, const char* key, float value, bool immediate) {
  if (h == nullptr) return ZU_ErrParamerErr;
  ZuConfig* cfg = Cfg(h);
  CZUAutoLock guard(cfg->lock);
  std::vector<std::string> names;
  if (!SplitKey(key, names)) return ZU_ErrParamerErr;
  if (!Accepts(cfg, key, ZU_TypeFloat, &value, 0)) return ZU_ErrParamerErr;
  return Store(cfg, key, names, FormatFloat(value), immediate, &value);
}

ZuErr SetString(HZUConfig h, const char* key, char* value, bool immediate) {
  if (h == nullptr || value == nullptr) return ZU_ErrParamerErr;
  ZuConfig* cfg = Cfg(h);
  CZUAutoLock guard(cfg->lock);
  std::vector<std::string> names;
  if (!SplitKey(key, names)) return ZU_ErrParamerErr;
  size_t maxLen = immediate ? kImmediateMax : kDelayedMax;
  if (!Accepts(cfg, key, ZU_TypeString, value, maxLen)) return ZU_ErrParamerErr;
  std::string text = Ampersand(value);
  // Tested before the tree is touched, so a refused text leaves the old value in place.
  if (!Readable(text.data(), text.size(), TextKind::kValue)) return ZU_ErrParamerErr;
  // Here the observers get the caller's own buffer, so what they write to it reaches the caller
  // but not the stored text.
  if (immediate) return Store(cfg, key, names, text, true, value);
  // The delayed form shows the observers the stored form, on a copy of the caller's text.
  std::string shown = text;
  return Store(cfg, key, names, text, false, &shown[0]);
}

// Time values have no registration test; a valid key and a non-null value are enough.
ZuErr SetTime(HZUConfig h, const char* key, ZuSystemTime* value, bool immediate) {
  if (h == nullptr || value == nullptr) return ZU_ErrParamerErr;
  ZuConfig* cfg = Cfg(h);
  CZUAutoLock guard(cfg->lock);
  std::vector<std::string> names;
  if (!SplitKey(key, names)) return ZU_ErrParamerErr;
  return Store(cfg, key, names, FormatTime(*value), immediate, value);
}

// The leaf's text for a getter: 0 with *text (null for a childless leaf), the default
// fallback signalled by 4 (no element), or 5.
ZuErr LeafText(ZuConfig* cfg, const char* key, const char** text) {
  std::vector<std::string> names;
  if (!SplitKey(key, names)) return ZU_ErrParamerErr;
  // The text returned belongs to the tree, so callers must use it while they hold the lock and
  // before anything changes the leaf.
  mxml_node_t* leaf = WalkKey(cfg->m_pCfgLoadHead, names, false);
  if (leaf == nullptr) return ZU_ErrNotExist;
  mxml_node_t* child = mxmlGetFirstChild(leaf);
  *text = nullptr;
  if (child == nullptr) return ZU_ErrSuccess;
  // The same rule as in Store: a value is exactly one text child. Anything else is a branch and
  // gives a type error instead of a default.
  if (mxmlGetNextSibling(child) != nullptr || mxmlGetType(child) != MXML_TEXT) {
    return ZU_ErrTypeErr;
  }
  *text = mxmlGetText(child, nullptr);
  return ZU_ErrSuccess;
}

template <typename T, typename Conv, typename Fallback>
ZuErr GetTyped(HZUConfig h, const char* key, T* value, Conv conv, Fallback fallback) {
  if (h == nullptr || value == nullptr) return ZU_ErrParamerErr;
  ZuConfig* cfg = Cfg(h);
  CZUAutoLock guard(cfg->lock);
  const char* text = nullptr;
  ZuErr err = LeafText(cfg, key, &text);
  // Just a missing element leads to the default. The fallback runs with the lock held and fills
  // value itself.
  if (err == ZU_ErrNotExist) return fallback(h, key, value);
  if (err != ZU_ErrSuccess) return err;
  // An empty element has no number or time to convert, unlike in the string getter, where it reads
  // as an empty string.
  if (text == nullptr) return ZU_ErrTypeErr;
  conv(text, value);
  return ZU_ErrSuccess;
}

// atoi stops at the first character that does not fit: "12ab" gives 12 and "abc" gives 0. Text
// that is not a number is therefore no error for the getters.
void ToInt(const char* text, int* v) { *v = std::atoi(text); }
void ToFloat(const char* text, float* v) { *v = static_cast<float>(std::atof(text)); }
void ToTime(const char* text, ZuSystemTime* v) { ParseTime(text, v); }

}  // namespace

}  // namespace zucfg

using namespace zucfg;

// ---- Life cycle ----

ZU_EXTERN_C ZU_API HZUConfig zuCfgCreate(const char* szSavePath, ZuCallBackCfgProEvent fn_event) {
  if (szSavePath != nullptr && std::strlen(szSavePath) >= kPathMax) return nullptr;
  ZuConfig* cfg = new (std::nothrow) ZuConfig;
  if (cfg == nullptr) return nullptr;
  cfg->fn_CfgEvent = fn_event;
  // A null or empty path gives a store in memory with a fresh tree, for which Save has nothing to
  // do.
  if (szSavePath != nullptr && szSavePath[0] != '\0') {
    cfg->m_szCfgSvPath = Dup(szSavePath);
    char dir[kPathMax];
    if (cfg->m_szCfgSvPath == nullptr || zuGetFilePath(szSavePath, dir) != ZU_ErrSuccess) {
      zuCfgDestroy(cfg);
      return nullptr;
    }
    // The result is not looked at. If the folder is still missing, opening the file gives ENOENT
    // and the store starts with a fresh tree.
    if (dir[0] != '\0') zuMakeSureDirExist(dir);
    // Temporaries of saves that were killed (none that a live save holds).
    zu::internal::RemoveStaleSaveTemporaries(szSavePath);
    std::string text;
    FileRead got = ReadWholeFile(szSavePath, text);
    if (got == FileRead::kFailed) {
      // Not read is not broken: the store is refused and the file left as it is.
      int err = errno;
      zuCfgDestroy(cfg);
      errno = err;
      return nullptr;
    }
    // A document that was read but does not load gives no error and no fresh tree here. Store
    // builds one at the first set, and ReplaceFile moves the old file aside before writing.
    if (got == FileRead::kRead) {
      // A NUL inside the file would hide the rest of it from the parser.
      if (text.find('\0') != std::string::npos || !LoadText(cfg, text.c_str()))
        cfg->m_bFileUnread = true;
    } else if (!FreshTree(cfg)) {
      zuCfgDestroy(cfg);
      return nullptr;
    }
  } else if (!FreshTree(cfg)) {
    zuCfgDestroy(cfg);
    return nullptr;
  }
  return cfg;
}

ZU_EXTERN_C ZU_API HZUConfig zuCfgCreateEx(ZuCallBackSaveCfg fCb_save, ZuCallBackLoadCfg fCb_load,
                                           ZuCallBackCfgProEvent fn_event,
                                           unsigned long dwUserData) {
  ZuConfig* cfg = new (std::nothrow) ZuConfig;
  if (cfg == nullptr) return nullptr;
  cfg->fn_CfgEvent = fn_event;
  cfg->fn_save = fCb_save;
  cfg->fn_load = fCb_load;
  cfg->m_UserData = dwUserData;
  bool loaded = false;
  // The load callback is used when both callbacks are given. A save callback alone is still the
  // one that Save calls.
  if (fCb_save != nullptr && fCb_load != nullptr) {
    cfg->m_pCfgBuf = fCb_load(dwUserData);
    if (cfg->m_pCfgBuf != nullptr) loaded = LoadText(cfg, cfg->m_pCfgBuf);
  }
  // A callback that returns nothing, or text that does not load, is not an error: the store starts
  // with a fresh tree.
  if (!loaded && !FreshTree(cfg)) {
    zuCfgDestroy(cfg);
    return nullptr;
  }
  return cfg;
}

// Nothing is saved here, so delayed changes need a zuCfgFlush first. No other thread may still be
// using the handle.
ZU_EXTERN_C ZU_API ZuErr zuCfgDestroy(HZUConfig hConfig) {
  if (hConfig == nullptr) return ZU_ErrParamerErr;
  ZuConfig* cfg = Cfg(hConfig);
  {
    // The inner block releases the lock before delete destroys it. m_pCfgLoadHead is not freed
    // because it points into the tree at m_pCfgSvHead.
    CZUAutoLock guard(cfg->lock);
    FreeTree(cfg->m_pCfgSvHead);
    FreeTree(cfg->m_pCfgAddNode);
    FreeRegistry(cfg);
    std::free(cfg->m_szCfgSvPath);
    std::free(cfg->m_szCfgValStream);
    std::free(cfg->m_szCfgAttribStream);
  }
  delete cfg;
  return ZU_ErrSuccess;
}

// ---- Getters ----

ZU_EXTERN_C ZU_API ZuErr zuCfgGetAttribValueInt(HZUConfig h, const char* szKey, int* value) {
  return GetTyped(h, szKey, value, ToInt, zuCfgGetAttribDefaultInt);
}

ZU_EXTERN_C ZU_API ZuErr zuCfgGetAttribValueFloat(HZUConfig h, const char* szKey, float* value) {
  return GetTyped(h, szKey, value, ToFloat, zuCfgGetAttribDefaultFloat);
}

// Returns the stored integer as it is; it is not reduced to 0 or 1.
ZU_EXTERN_C ZU_API ZuErr zuCfgGetAttribValueBool(HZUConfig h, const char* szKey, int* value) {
  return GetTyped(h, szKey, value, ToInt, zuCfgGetAttribDefaultBool);
}

ZU_EXTERN_C ZU_API ZuErr zuCfgGetAttribValueEnum(HZUConfig h, const char* szKey, int* value) {
  return GetTyped(h, szKey, value, ToInt, zuCfgGetAttribDefaultEnum);
}

ZU_EXTERN_C ZU_API ZuErr zuCfgGetAttribValueTime(HZUConfig h, const char* szKey,
                                                 ZuSystemTime* value) {
  return GetTyped(h, szKey, value, ToTime, zuCfgGetAttribDefaultTime);
}

// There is no size parameter: value must have room for the stored text and its terminator, even if
// the readable form is shorter.
ZU_EXTERN_C ZU_API ZuErr zuCfgGetAttribValueString(HZUConfig h, const char* szKey, char* value) {
  if (h == nullptr || value == nullptr) return ZU_ErrParamerErr;
  ZuConfig* cfg = Cfg(h);
  CZUAutoLock guard(cfg->lock);
  const char* text = nullptr;
  ZuErr err = LeafText(cfg, szKey, &text);
  if (err == ZU_ErrNotExist) return zuCfgGetAttribDefaultString(h, szKey, value);
  if (err != ZU_ErrSuccess) return err;
  if (text == nullptr) text = "";
  size_t len = std::strlen(text);
  // Measured on the stored form, before Unampersand. A longer text is refused whole, not cut, and
  // value stays untouched.
  if (len > kGetterMax) return ZU_ErrInfoTooLong;
  std::memcpy(value, text, len + 1);
  Unampersand(value);
  return ZU_ErrSuccess;
}

// ---- Setters ----

ZU_EXTERN_C ZU_API ZuErr zuCfgSetAttribValueInt(HZUConfig h, const char* szKey, int value) {
  return SetInt(h, szKey, value, ZU_TypeUint32, true);
}
ZU_EXTERN_C ZU_API ZuErr zuCfgSetAttribValueFloat(HZUConfig h, const char* szKey, float value) {
  return SetFloat(h, szKey, value, true);
}
ZU_EXTERN_C ZU_API ZuErr zuCfgSetAttribValueString(HZUConfig h, const char* szKey, char* value) {
  return SetString(h, szKey, value, true);
}
ZU_EXTERN_C ZU_API ZuErr zuCfgSetAttribValueBool(HZUConfig h, const char* szKey, int value) {
  return SetInt(h, szKey, value, ZU_TypeBool, true);
}
ZU_EXTERN_C ZU_API ZuErr zuCfgSetAttribValueEnum(HZUConfig h, const char* szKey, int value) {
  return SetInt(h, szKey, value, ZU_TypeEnum, true);
}
ZU_EXTERN_C ZU_API ZuErr zuCfgSetAttribValueTime(HZUConfig h, const char* szKey,
                                                 ZuSystemTime* value) {
  return SetTime(h, szKey, value, true);
}
// The delayed setters change the tree and call the observers but do not save. The change is
// written by zuCfgFlush or by whatever saves this store next.
ZU_EXTERN_C ZU_API ZuErr zuCfgSetAttribValueDelayInt(HZUConfig h, const char* szKey, int value) {
  return SetInt(h, szKey, value, ZU_TypeUint32, false);
}
ZU_EXTERN_C ZU_API ZuErr zuCfgSetAttribValueDelayFloat(HZUConfig h, const char* szKey,
                                                       float fValue) {
  return SetFloat(h, szKey, fValue, false);
}
ZU_EXTERN_C ZU_API ZuErr zuCfgSetAttribValueDelayString(HZUConfig h, const char* szKey,
                                                        char* value) {
  return SetString(h, szKey, value, false);
}
ZU_EXTERN_C ZU_API ZuErr zuCfgSetAttribValueDelayBool(HZUConfig h, const char* szKey, int value) {
  return SetInt(h, szKey, value, ZU_TypeBool, false);
}
ZU_EXTERN_C ZU_API ZuErr zuCfgSetAttribValueDelayEnum(HZUConfig h, const char* szKey, int value) {
  return SetInt(h, szKey, value, ZU_TypeEnum, false);
}
ZU_EXTERN_C ZU_API ZuErr zuCfgSetAttribValueDelayTime(HZUConfig h, const char* szKey,
                                                      ZuSystemTime* value) {
  return SetTime(h, szKey, value, false);
}

// There is no record of pending changes: the whole document is written each time, even when
// nothing was set. Every failure of Save comes back as ZU_ErrOpenFileFailed.
ZU_EXTERN_C ZU_API ZuErr zuCfgFlush(HZUConfig h) {
  if (h == nullptr) return ZU_ErrParamerErr;
  ZuConfig* cfg = Cfg(h);
  CZUAutoLock guard(cfg->lock);
  if (cfg->m_pCfgSvHead == nullptr) return ZU_ErrSuccess;
  return Save(cfg) == ZU_ErrSuccess ? ZU_ErrSuccess : ZU_ErrOpenFileFailed;
}

// ---- Value stream ----

ZU_EXTERN_C ZU_API char* zuCfgGetValStream(HZUConfig h, int* nValLen) {
  if (h == nullptr) return nullptr;
  ZuConfig* cfg = Cfg(h);
  CZUAutoLock guard(cfg->lock);
  return BuildValStream(cfg, nValLen);
}

ZU_EXTERN_C ZU_API ZuErr zuCfgFreeValStream(HZUConfig h) {
  if (h == nullptr) return ZU_ErrParamerErr;
  ZuConfig* cfg = Cfg(h);
  CZUAutoLock guard(cfg->lock);
  std::free(cfg->m_szCfgValStream);
  cfg->m_szCfgValStream = nullptr;
  cfg->m_nCfgValSize = 0;
  return ZU_ErrSuccess;
}

ZU_EXTERN_C ZU_API ZuErr zuCfgLoadValStream(HZUConfig h, char* szValXml) {
  if (h == nullptr) return ZU_ErrParamerErr;
  ZuConfig* cfg = Cfg(h);
  CZUAutoLock guard(cfg->lock);
  // ZU_ErrNullReturn means that the text was refused and the tree is unchanged.
  // ZU_ErrOpenFileFailed below means that the new values are in the tree but were not saved.
  // Observers are not called for a load.
  if (!LoadText(cfg, szValXml, true)) return ZU_ErrNullReturn;
  return Save(cfg) == ZU_ErrSuccess ? ZU_ErrSuccess : ZU_ErrOpenFileFailed;
}

ZU_EXTERN_C ZU_API ZuErr zuCfgCopy(HZUConfig pDesConfig, HZUConfig pSrcConfig) {
  if (pDesConfig == nullptr || pSrcConfig == nullptr) return ZU_ErrUnknow;
  if (pDesConfig == pSrcConfig) return ZU_ErrSuccess;
  ZuConfig* src = Cfg(pSrcConfig);
  ZuConfig* des = Cfg(pDesConfig);
  zuCfgObserverCb cbs[kMaxObservers];
  void* data[kMaxObservers];
  int count;
  std::string attrib, values;
  bool hasAttrib, hasValues;
  {
    // One store's lock at a time: two copies in opposite directions cannot deadlock.
    CZUAutoLock guard(src->lock);
    std::memcpy(cbs, src->fn_CfgObserver, sizeof cbs);
    std::memcpy(data, src->m_pObserverData, sizeof data);
    count = src->m_CfgObserverCnt;
    // The stream functions are called with the source locked, and zuCfgGetValStream takes that
    // lock again, so it must allow re-entry by the same thread. The copies into strings stay
    // usable after the lock is released.
    char* a = zuCfgGetAttStream(pSrcConfig, nullptr);
    hasAttrib = a != nullptr;
    if (hasAttrib) attrib = a;
    char* v = zuCfgGetValStream(pSrcConfig, nullptr);
    hasValues = v != nullptr;
    if (hasValues) values = v;
  }
  CZUAutoLock guard(des->lock);
  // The target's observer table is replaced, not merged: its own registrations are lost.
  std::memcpy(des->fn_CfgObserver, cbs, sizeof cbs);
  std::memcpy(des->m_pObserverData, data, sizeof data);
  des->m_CfgObserverCnt = count;
  bool failed = false;
  // The source's own text: read as the source read it, not as a peer's.
  if (hasValues) {
    if (!LoadText(des, values.c_str(), false)) {
      failed = true;
    } else if (Save(des) != ZU_ErrSuccess) {
      failed = true;
    }
  }
  // Tried even when the values failed. Parts that were copied stay in the target, so ZU_ErrUnknow
  // can mean a partial copy.
  if (hasAttrib && zuCfgLoadAddStream(pDesConfig, &attrib[0]) != ZU_ErrSuccess) failed = true;
  return failed ? ZU_ErrUnknow : ZU_ErrSuccess;
}

// ---- Steps ----

ZU_EXTERN_C ZU_API void* zuJudgePath(HZUConfig h, const char* szKey) {
  if (h == nullptr) return nullptr;
  ZuConfig* cfg = Cfg(h);
  CZUAutoLock guard(cfg->lock);
  std::vector<std::string> names;
  if (!SplitKey(szKey, names)) return nullptr;
  return WalkKey(cfg->m_pCfgLoadHead, names, false);
}

// Returns 0 on success and 1 on failure. New elements are not saved here.
ZU_EXTERN_C ZU_API int zuJudgeAndCreatePath(HZUConfig h, const char* szKey) {
  if (h == nullptr) return 1;
  ZuConfig* cfg = Cfg(h);
  CZUAutoLock guard(cfg->lock);
  std::vector<std::string> names;
  if (!SplitKey(szKey, names) || names[0] != "root") return 1;
  if (cfg->m_pCfgLoadHead == nullptr && !FreshTree(cfg)) return 1;
  return WalkKey(cfg->m_pCfgLoadHead, names, true) != nullptr ? 0 : 1;
}

ZU_EXTERN_C ZU_API ZuErr zuSaveFile(HZUConfig h) {
  if (h == nullptr) return ZU_ErrParamerErr;
  ZuConfig* cfg = Cfg(h);
  CZUAutoLock guard(cfg->lock);
  ZuErr err = Save(cfg);
  // Unlike zuCfgFlush this keeps ZU_ErrNullReturn apart, which tells that no stream could be built
  // for the save callback.
  return err == ZU_ErrSuccess || err == ZU_ErrNullReturn ? err : ZU_ErrOpenFileFailed;
}

ZU_EXTERN_C ZU_API ZuErr zuCreateDefaultTree(HZUConfig h) {
  if (h == nullptr) return ZU_ErrParamerErr;
  ZuConfig* cfg = Cfg(h);
  CZUAutoLock guard(cfg->lock);
  // Drops the values held in memory. The file keeps the old ones until the next save, and the
  // observers are not told.
  return FreshTree(cfg) ? ZU_ErrSuccess : ZU_ErrMemoryAlloc;
}

// ---- Observers ----

ZU_EXTERN_C ZU_API ZuErr zuCfgRefObserver(HZUConfig h, zuCfgObserverCb cb, void* pUserData) {
  if (h == nullptr) return ZU_ErrUnknow;
  ZuConfig* cfg = Cfg(h);
  CZUAutoLock guard(cfg->lock);
  if (cfg->m_CfgObserverCnt >= kMaxObservers) return ZU_ErrFULL;
  if (cb == nullptr) return ZU_ErrSuccess;
  // Registering a callback again just changes its data, so an observer is called once per change.
  for (int i = 0; i < cfg->m_CfgObserverCnt; ++i) {
    if (cfg->fn_CfgObserver[i] == cb) {
      cfg->m_pObserverData[i] = pUserData;
      return ZU_ErrSuccess;
    }
  }
  // Entries fill the table from the front without gaps, which is why Notify can stop at the count.
  cfg->fn_CfgObserver[cfg->m_CfgObserverCnt] = cb;
  cfg->m_pObserverData[cfg->m_CfgObserverCnt] = pUserData;
  ++cfg->m_CfgObserverCnt;
  return ZU_ErrSuccess;
}

ZU_EXTERN_C ZU_API ZuErr zuCfgReleaseAllObserver(HZUConfig h) {
  if (h == nullptr) return ZU_ErrUnknow;
  ZuConfig* cfg = Cfg(h);
  CZUAutoLock guard(cfg->lock);
  // If an observer calls this, the notification in progress still goes on with its own copy of the
  // table.
  std::memset(cfg->fn_CfgObserver, 0, sizeof cfg->fn_CfgObserver);
  std::memset(cfg->m_pObserverData, 0, sizeof cfg->m_pObserverData);
  cfg->m_CfgObserverCnt = 0;
  return ZU_ErrSuccess;
}
