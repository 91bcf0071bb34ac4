/*
 * Builds, parses and owns messages, each stored as one contiguous frame of prefix, dispatch header
 * and content, plus a closing NUL that the length does not count. The factory picks a message
 * class by pack type. Received bytes enter through CreateFromStream; outgoing ones need
 * CreateHeader before SetContent, because the header is written into the frame while the content
 * is set. The classes' content pointers point into the frame and must be reset whenever it is
 * freed. GetMsgContent lends what the message owns, whereas GetMsgContentInstance gives the caller
 * a copy to hand back through PutMsgContentInstance.
 */
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <new>

#include "NetProtocol/RazNetMsgImpl.h"
#include "ZuLargeBlock.h"
#include "os/ZuOs.h"
#include "time/ZuTime.h"

namespace {

// Goes into the first prefix word of each frame built here; parsing does not compare it with the
// received one.
const int kProtocolVersion = 16;

// Constructing a std::string from a null pointer is undefined, so null becomes an empty text.
std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

}  // namespace

// ---------------------------------------------------------------- messages

RAZ_CNetMsgImpl::RAZ_CNetMsgImpl()
    : m_nVersion(0),
      m_nContentType(NETDATA_TYPE_MAX),
      m_nCat(static_cast<MsgCategoray>(-1)),
      m_nRef(0),
      m_mutexRef(zuCreateMutex()),
      m_pWholeContent(nullptr),
      m_nLenWholeContent(0) {
  memset(&m_header, 0, sizeof(m_header));
}

RAZ_CNetMsgImpl::~RAZ_CNetMsgImpl() {
  FreeFrame();
  zuDestroyMutex(m_mutexRef);
}

long RAZ_CNetMsgImpl::AddRef() {
  CZUAutoMutex lock(m_mutexRef);
  return ++m_nRef;
}

// Only counts and never deletes: the guard still has to unlock a mutex that belongs to this
// object. The factory's Release acts on the returned count.
long RAZ_CNetMsgImpl::Release() {
  CZUAutoMutex lock(m_mutexRef);
  return --m_nRef;
}

// Frames of 1 MiB and more are mapped on their own: they go back to the system when the
// message lets them go, whichever thread frees them (or, while a file transfer runs, are kept
// for its next frames).
void RAZ_CNetMsgImpl::FreeFrame() {
  zu::internal::LargeBlockFree(m_pWholeContent);
  m_pWholeContent = nullptr;
  m_nLenWholeContent = 0;
}

VRESULT RAZ_CNetMsgImpl::DestroyContent() {
  FreeFrame();
  return 1;
}

// Only stores copies; no frame exists until content is set. The category is not checked here, but
// one outside 0..3 makes StartFrame fail later.
VRESULT RAZ_CNetMsgImpl::CreateHeader(char* id, MsgCategoray cat, const char* command,
                                      const char* contentStructName, const char* source,
                                      const char* destination) {
  m_sMsgId = Text(id);
  m_nCat = cat;
  m_sCommand = Text(command);
  m_sContentStructName = Text(contentStructName);
  m_sSource = Text(source);
  m_sDestination = Text(destination);
  return 1;
}

// The new frame is allocated and filled before the old one is freed, so a refused or failed call
// leaves the message as it was, and buf may even point into the old frame.
VRESULT RAZ_CNetMsgImpl::CreateFromStream(const char* buf, long len) {
  if (buf == nullptr || len < RAZ_PROTOCOL_HEADER_LEN) return 0;
  char* frame = zu::internal::LargeBlockAllocReused(static_cast<size_t>(len) + 1);
  if (frame == nullptr) return 0;
  memcpy(frame, buf, static_cast<size_t>(len));
  // The extra byte lets text content be read as a C string even if the sender did not terminate
  // it.
  frame[len] = '\0';
  FreeFrame();
  m_pWholeContent = frame;
  m_nLenWholeContent = len;

  memcpy(&m_header, frame + RAZ_PROTOCOL_PREFIX_LEN, sizeof(m_header));
  m_sMsgId = RazHeaderField(m_header.szMsgID, sizeof(m_header.szMsgID));
  m_sCommand = RazHeaderField(m_header.szCommand, sizeof(m_header.szCommand));
  const std::string cat = RazHeaderField(m_header.szCategory, sizeof(m_header.szCategory));
  // An unknown category text becomes -1 and the message is still accepted, but StartFrame would
  // refuse to build a frame from it.
  m_nCat = static_cast<MsgCategoray>(RazCategoryFromText(cat.c_str()));
  m_sContentStructName =
      RazHeaderField(m_header.szContentStructName, sizeof(m_header.szContentStructName));
  m_sSource = RazHeaderField(m_header.szSource, sizeof(m_header.szSource));
  m_sDestination = RazHeaderField(m_header.szDestination, sizeof(m_header.szDestination));
  m_nContentType = GetMsgType();
  return 1;
}

VRESULT RAZ_CNetMsgImpl::BuildFrame(const char* content, long len) {
  char* at = StartFrame(len);
  if (at == nullptr) return 0;
  // A length of 0 allows a null content pointer, which memcpy must not be given.
  if (len > 0) memcpy(at, content, static_cast<size_t>(len));
  return 1;
}

// Returns the start of the content area, whose len bytes are still uninitialised and must be
// filled by the caller. With len = 10 the block has room for the header plus 11 bytes, and the
// recorded length is the header plus 10. On failure the previous frame is kept.
char* RAZ_CNetMsgImpl::StartFrame(long len) {
  const char* category = RazCategoryText(m_nCat);
  if (category == nullptr) return nullptr;
  char* frame =
      zu::internal::LargeBlockAllocReused(static_cast<size_t>(len) + RAZ_PROTOCOL_HEADER_LEN + 1);
  if (frame == nullptr) return nullptr;

  // Every byte of the frame is written below: prefix, header, content (by the caller), NUL.
  static_assert(RAZ_PROTOCOL_PREFIX_LEN + sizeof(m_header) == RAZ_PROTOCOL_HEADER_LEN,
                "the header follows the prefix and fills the frame's head");
  RazWritePrefix(frame, kProtocolVersion, static_cast<int32_t>(GetMsgType()));
  // RazFillDispatch skips empty optional texts, so values from an earlier header would otherwise
  // be sent again.
  memset(&m_header, 0, sizeof(m_header));
  RazFillDispatch(&m_header, m_sMsgId, m_sCommand, category, m_sContentStructName, m_sSource,
                  m_sDestination);
  memcpy(frame + RAZ_PROTOCOL_PREFIX_LEN, &m_header, sizeof(m_header));
  frame[RAZ_PROTOCOL_HEADER_LEN + len] = '\0';

  FreeFrame();
  m_pWholeContent = frame;
  m_nLenWholeContent = len + RAZ_PROTOCOL_HEADER_LEN;
  m_nContentType = GetMsgType();
  return frame + RAZ_PROTOCOL_HEADER_LEN;
}

// Can only shorten: the block is kept and just the end moves. Cutting 100 content bytes to 80 puts
// the NUL at content offset 80 and records the header plus 80; a negative or larger length is
// ignored.
void RAZ_CNetMsgImpl::CutFrame(long len) {
  if (m_pWholeContent == nullptr || len < 0 || len + RAZ_PROTOCOL_HEADER_LEN > m_nLenWholeContent)
    return;
  m_pWholeContent[RAZ_PROTOCOL_HEADER_LEN + len] = '\0';
  m_nLenWholeContent = len + RAZ_PROTOCOL_HEADER_LEN;
}

// Text content (pack type 0).
CVID_IdeMsgImplMemory::CVID_IdeMsgImplMemory() : m_pContent(nullptr), m_nSizeContent(0) {}

// If the base call fails, the old frame is still in place, so the old content pointer and size
// stay valid.
VRESULT CVID_IdeMsgImplMemory::CreateFromStream(const char* buf, long len) {
  if (!RAZ_CNetMsgImpl::CreateFromStream(buf, len)) return 0;
  m_pContent = m_pWholeContent + RAZ_PROTOCOL_HEADER_LEN;
  m_nSizeContent = len - RAZ_PROTOCOL_HEADER_LEN;
  return 1;
}

// The old frame is freed before the text is read, so content must not be a pointer obtained from
// this message's GetMsgContent. The size counts the terminator: "abc" gives 4 bytes, while null
// gives 0 and then reads back as an empty string through the frame's own NUL.
VRESULT CVID_IdeMsgImplMemory::SetContent(void* content) {
  FreeFrame();
  m_pContent = nullptr;
  m_nSizeContent = 0;
  const char* text = static_cast<const char*>(content);
  long len = text ? static_cast<long>(strlen(text)) + 1 : 0;
  if (!BuildFrame(text, len)) return 0;
  m_pContent = m_pWholeContent + RAZ_PROTOCOL_HEADER_LEN;
  m_nSizeContent = len;
  return 1;
}

VRESULT CVID_IdeMsgImplMemory::DestroyContent() {
  m_pContent = nullptr;
  m_nSizeContent = 0;
  return RAZ_CNetMsgImpl::DestroyContent();
}

VRESULT CVID_IdeMsgImplMemory::GetMsgContent(void** content) {
  if (content == nullptr || m_pContent == nullptr) return 0;
  *content = m_pContent;  // terminated: the frame carries an extra NUL
  return 1;
}

// The malloc copy outlives the message and is released with free, which PutMsgContentInstance does
// for NETDATA_TYPE_CONFIG. The extra byte terminates content that arrived without a NUL.
VRESULT CVID_IdeMsgImplMemory::GetMsgContentInstance(void** content) {
  if (content == nullptr || m_pContent == nullptr) return 0;
  char* copy = static_cast<char*>(malloc(static_cast<size_t>(m_nSizeContent) + 1));
  if (copy == nullptr) return 0;
  memcpy(copy, m_pContent, static_cast<size_t>(m_nSizeContent));
  copy[m_nSizeContent] = '\0';
  *content = copy;
  return 1;
}

namespace {
// A deep copy of a message's content object, owned by the caller.
VRESULT CopyContentObject(RAZ_INetMsg* msg, void** content) {
  void* own = nullptr;
  // This object still belongs to the message and goes away with it, hence the separate copy for
  // the caller.
  if (content == nullptr || !msg->GetMsgContent(&own)) return 0;
  HCommonObj copy = nullptr;
  if (CreateCommonObj(&copy) != ZU_ErrSuccess) return 0;
  CommomObjCopy(own, copy);
  *content = copy;
  return 1;
}
}  // namespace

// Common object as XML text (pack type 1).
CVID_IdeMsgImplCommObj::CVID_IdeMsgImplCommObj()
    : m_pContentCommonObj(nullptr), m_pContent(nullptr) {}

// The base destructor frees only the frame, so the content object has to be released here. Running
// after DestoryMsg has already called DestroyContent is harmless, since the pointers are null by
// then.
CVID_IdeMsgImplCommObj::~CVID_IdeMsgImplCommObj() { DestroyContent(); }

VRESULT CVID_IdeMsgImplCommObj::CreateFromStream(const char* buf, long len) {
  if (!RAZ_CNetMsgImpl::CreateFromStream(buf, len)) return 0;
  m_pContent = m_pWholeContent + RAZ_PROTOCOL_HEADER_LEN;
  return 1;
}

VRESULT CVID_IdeMsgImplCommObj::SetContent(void* content) {
  FreeFrame();
  m_pContent = nullptr;
  HCommonObj obj = static_cast<HCommonObj>(content);
  HCommonObj empty = nullptr;
  // Null content is sent as the XML of a temporary empty object rather than refused.
  if (obj == nullptr) {
    if (CreateCommonObj(&empty) != ZU_ErrSuccess) return 0;
    obj = empty;
  }
  const char* xml = GetConvertXml(obj);
  // The text is copied before the temporary object is destroyed, so it cannot depend on that
  // object's lifetime.
  std::string text = xml ? xml : "";
  if (empty != nullptr) DestroyCommonObj(empty);
  // The terminator is sent as part of the content, so even an empty text takes one byte.
  if (!BuildFrame(text.c_str(), static_cast<long>(text.size()) + 1)) return 0;
  m_pContent = m_pWholeContent + RAZ_PROTOCOL_HEADER_LEN;
  return 1;
}

VRESULT CVID_IdeMsgImplCommObj::DestroyContent() {
  if (m_pContentCommonObj != nullptr) {
    DestroyCommonObj(m_pContentCommonObj);
    m_pContentCommonObj = nullptr;
  }
  m_pContent = nullptr;
  return RAZ_CNetMsgImpl::DestroyContent();
}

VRESULT CVID_IdeMsgImplCommObj::GetMsgContent(void** content) {
  if (content == nullptr) return 0;
  // The XML form is never read back into an object: the content is an empty object.
  if (m_pContentCommonObj == nullptr && CreateCommonObj(&m_pContentCommonObj) != ZU_ErrSuccess) {
    // Keeps a failed creation from leaving a value that the next call would take for a valid
    // object.
    m_pContentCommonObj = nullptr;
    return 0;
  }
  *content = m_pContentCommonObj;
  return 1;
}

VRESULT CVID_IdeMsgImplCommObj::GetMsgContentInstance(void** content) {
  return CopyContentObject(this, content);
}

// Common object binary form (pack type 2).
CVID_IdeMsgImplProtocol::CVID_IdeMsgImplProtocol()
    : m_pContentCommonObj(nullptr), m_pContent(nullptr), m_nContentSize(0) {}

CVID_IdeMsgImplProtocol::~CVID_IdeMsgImplProtocol() { DestroyContent(); }

VRESULT CVID_IdeMsgImplProtocol::CreateFromStream(const char* buf, long len) {
  if (!RAZ_CNetMsgImpl::CreateFromStream(buf, len)) return 0;
  m_pContent = m_pWholeContent + RAZ_PROTOCOL_HEADER_LEN;
  m_nContentSize = len - RAZ_PROTOCOL_HEADER_LEN;
  return 1;
}

// Measures the object, starts a frame of that size and writes into it. If 100 bytes were measured
// but 120 are needed by the time of writing, ZU_ErrMemNotEnough leads to a new round with a new
// frame. Unlike the XML form, null content is refused.
VRESULT CVID_IdeMsgImplProtocol::SetContent(void* content) {
  FreeFrame();
  m_pContent = nullptr;
  m_nContentSize = 0;
  HCommonObj obj = static_cast<HCommonObj>(content);
  if (obj == nullptr) return 0;
  // The binary form is written straight into the frame; it is never larger than the scratch
  // buffer it was once built in. An object that grows between measuring and writing (another
  // thread adds to it) is measured again.
  int used = 0;
  // The limit keeps an object that grows all the time from holding the caller here forever.
  for (int attempt = 0; attempt < 4; ++attempt) {
    int need = 0;
    if (CommonObjToBinary(obj, nullptr, 0, &need) != ZU_ErrSuccess || need < 0 ||
        need > CIVE_UserDefineMemory::kSize) {
      // A frame from an earlier round may still be attached, with contents that were never
      // completed.
      FreeFrame();
      return 0;
    }
    char* at = StartFrame(need);
    if (at == nullptr) return 0;
    ZuErr r = CommonObjToBinary(obj, at, need, &used);
    if (r == ZU_ErrSuccess) {
      // The recorded length must match the bytes really written, or the receiver would get
      // uninitialised bytes at the end.
      CutFrame(used);  // it shrank meanwhile
      m_pContent = m_pWholeContent + RAZ_PROTOCOL_HEADER_LEN;
      m_nContentSize = used;
      return 1;
    }
    if (r != ZU_ErrMemNotEnough) break;
  }
  // Reached after another write error or four rounds that were too small; dropping the frame
  // leaves no half-written message behind.
  FreeFrame();
  return 0;
}

// The decoded object is separate from the frame, so both have to be released; resetting the
// pointers makes a repeated call harmless.
VRESULT CVID_IdeMsgImplProtocol::DestroyContent() {
  if (m_pContentCommonObj != nullptr) {
    DestroyCommonObj(m_pContentCommonObj);
    m_pContentCommonObj = nullptr;
  }
  m_pContent = nullptr;
  m_nContentSize = 0;
  return RAZ_CNetMsgImpl::DestroyContent();
}

// Decodes on first use and keeps the object, so later calls return the same one until
// DestroyContent. It stays owned by the message and must not be destroyed by the caller.
VRESULT CVID_IdeMsgImplProtocol::GetMsgContent(void** content) {
  if (content == nullptr || m_pContent == nullptr) return 0;
  if (m_pContentCommonObj == nullptr) {
    HCommonObj obj = nullptr;
    if (CreateCommonObj(&obj) != ZU_ErrSuccess) return 0;
    // The object is stored only after decoding succeeds; on failure it is destroyed and the next
    // call tries again.
    if (BinaryToCommonObj(obj, m_pContent, static_cast<int>(m_nContentSize)) != ZU_ErrSuccess) {
      DestroyCommonObj(obj);
      return 0;
    }
    m_pContentCommonObj = obj;
  }
  *content = m_pContentCommonObj;
  return 1;
}

VRESULT CVID_IdeMsgImplProtocol::GetMsgContentInstance(void** content) {
  return CopyContentObject(this, content);
}

// The type must be that of the message the copy came from, as it selects between free and
// DestroyCommonObj. Null content succeeds for any type; an unknown type returns 0 and releases
// nothing.
VRESULT RAZ_INetMsg::PutMsgContentInstance(void* content, tagNetDataType type) {
  if (content == nullptr) return 1;
  switch (type) {
    case NETDATA_TYPE_CONFIG:
      free(content);
      return 1;
    case NETDATA_TYPE_COMMON:
    case NETDATA_TYPE_RAZ_PROTOCOL:
      DestroyCommonObj(content);
      return 1;
    default:
      return 0;
  }
}

VRESULT INetMsgFactory::PutMsgContentInstance(void* content, tagNetDataType type) {
  return RAZ_INetMsg::PutMsgContentInstance(content, type);
}

// ---------------------------------------------------------------- factory

namespace {

// A pack type of -1, which RazPackTypeOf gives for an unknown prefix, ends in the default case, so
// callers see null both for that and for lack of memory.
RAZ_CNetMsgImpl* NewMessage(int packType) {
  switch (packType) {
    case NETDATA_TYPE_CONFIG:
      return new (std::nothrow) CVID_IdeMsgImplMemory();
    case NETDATA_TYPE_COMMON:
      return new (std::nothrow) CVID_IdeMsgImplCommObj();
    case NETDATA_TYPE_RAZ_PROTOCOL:
      return new (std::nothrow) CVID_IdeMsgImplProtocol();
    default:
      return nullptr;
  }
}

}  // namespace

RAZ_CNetMsgFactoryImpl::RAZ_CNetMsgFactoryImpl() {
  memset(m_szLocalID, 0, sizeof(m_szLocalID));
  // The local id is determined once per factory, so an address change later on does not alter the
  // ids it makes.
  RazMakeLocalId(m_szLocalID, sizeof(m_szLocalID));
}

RAZ_CNetMsgFactoryImpl::~RAZ_CNetMsgFactoryImpl() {}

long RAZ_CNetMsgFactoryImpl::AddRef(RAZ_INetMsg* msg) { return msg ? msg->AddRef() : 0; }

// Destroys the message once the count falls below 1, after which the caller's pointer is dangling.
// A new message starts at 0, so a Release without any AddRef gives -1 and destroys it as well.
long RAZ_CNetMsgFactoryImpl::Release(RAZ_INetMsg* msg) {
  if (msg == nullptr) return 0;
  long n = msg->Release();
  if (n < 1) DestoryMsg(&msg);
  return n;
}

// The prefix alone is enough to choose the class; the message's own CreateFromStream then checks
// for the full header. On failure *out is not touched.
VRESULT RAZ_CNetMsgFactoryImpl::CreateFromStream(RAZ_INetMsg** out, const char* buf, long len) {
  if (out == nullptr || buf == nullptr || len < RAZ_PROTOCOL_PREFIX_LEN) return 0;
  RAZ_CNetMsgImpl* msg = NewMessage(RazPackTypeOf(buf));
  if (msg == nullptr) return 0;
  if (!msg->CreateFromStream(buf, len)) {
    RAZ_INetMsg* doomed = msg;
    DestoryMsg(&doomed);
    return 0;
  }
  *out = msg;
  return 1;
}

VRESULT RAZ_CNetMsgFactoryImpl::CreateFromContent(RAZ_INetMsg** out, const char* id,
                                                  MsgCategoray cat, const char* command,
                                                  const char* contentStructName, void* content,
                                                  const char* source, const char* destination,
                                                  MsgPackType packType) {
  if (out == nullptr) return 0;
  RAZ_CNetMsgImpl* msg = NewMessage(packType);
  if (msg == nullptr) return 0;
  // The const_cast is harmless because CreateHeader only copies the id. Its result needs no check,
  // as it returns 1 in every case.
  msg->CreateHeader(const_cast<char*>(id), cat, command, contentStructName, source, destination);
  // Also fails for a category outside 0..3, since the frame is built in this call.
  if (!msg->SetContent(content)) {
    RAZ_INetMsg* doomed = msg;
    DestoryMsg(&doomed);
    return 0;
  }
  *out = msg;
  return 1;
}

// Reads the header without creating a message, so the pack type is not checked. Each text output
// may be null to skip it. An unrecognised category comes back as -1 with a result of 1; on a
// result of 0 no output is written.
VRESULT RAZ_CNetMsgFactoryImpl::GetMsgHeaderFromStream(const char* buf, long len, char* command,
                                                       int& category, char* source,
                                                       char* destination) {
  if (buf == nullptr || len < RAZ_PROTOCOL_HEADER_LEN) return 0;
  ProtocolDispatchLayer header;
  memcpy(&header, buf + RAZ_PROTOCOL_PREFIX_LEN, sizeof(header));
  // Output buffers hold 64 bytes: at most 63 and a NUL.
  if (command) RazCopyHeaderField(command, 64, header.szCommand, sizeof(header.szCommand));
  if (source) RazCopyHeaderField(source, 64, header.szSource, sizeof(header.szSource));
  if (destination) {
    RazCopyHeaderField(destination, 64, header.szDestination, sizeof(header.szDestination));
  }
  category = RazCategoryFromText(RazHeaderField(header.szCategory, sizeof(header.szCategory)).c_str());
  return 1;
}

// A null message counts as success, and the caller's pointer is cleared so that a second call does
// nothing.
VRESULT RAZ_CNetMsgFactoryImpl::DestoryMsg(RAZ_INetMsg** msg) {
  if (msg == nullptr || *msg == nullptr) return 1;
  (*msg)->DestroyContent();
  delete *msg;
  *msg = nullptr;
  return 1;
}

// The buffer must hold RAZ_MSGID_LEN bytes. The number comes from the process-wide counter, so
// factories sharing a local id still produce different ids.
VRESULT RAZ_CNetMsgFactoryImpl::CreateMsgID(char* id) {
  if (id == nullptr) return 0;
  // ids travel in a 64-byte field
  RazFormatMsgId(id, RAZ_MSGID_LEN, m_szLocalID, RazNextMsgNumber());
  return 1;
}

VRESULT RAZ_CNetMsgFactoryImpl::GetMsgContent(RAZ_INetMsg* msg, void** content, char* err,
                                              int errLen) {
  return msg ? msg->GetMsgContent(content) : 0;
}

VRESULT RAZ_CNetMsgFactoryImpl::GetMsgContentInstance(RAZ_INetMsg* msg, void** content, char* err,
                                                      int errLen) {
  return msg ? msg->GetMsgContentInstance(content) : 0;
}

// NETDATA_TYPE_MAX stands for no type, as it does in a newly constructed message.
tagNetDataType RAZ_CNetMsgFactoryImpl::GetMsgType(RAZ_INetMsg* msg) {
  return msg ? msg->GetMsgType() : NETDATA_TYPE_MAX;
}

// Returns null when memory runs out; a factory obtained here is given back through
// RAZ_DestoryNetMsgFactory.
INetMsgFactory* RAZ_CreateNetMsgFactory(void) { return new (std::nothrow) RAZ_CNetMsgFactoryImpl(); }

long RAZ_DestoryNetMsgFactory(INetMsgFactory* factory) {
  delete factory;
  return 1;
}
