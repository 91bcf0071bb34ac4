/*
 * Builds and reads message frames: a prefix followed by either a fixed header with binary content
 * or XML text. A sender calls CreateHeader(), sets the content and then takes GetBuf() and
 * GetBufLen(); a receiver passes the bytes to CreateFromStream(), which fills the same header
 * fields. The base class owns the frame block, which is allocated with one spare byte behind its
 * end for a terminator. GetMsgHeaderFromStream() reads just the header fields, and in the base
 * class picks the kind from the prefix.
 */
#include "raz/DozMsg.h"

#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>

#include "NetProtocol/RazFrame.h"
#include "ZuInternal.h"
#include "os/ZuOs.h"
#include "xml/ZuXml.h"

namespace {

const long kBinaryPack = 2;
const long kXmlPack = 1;
// Bounds of a version-1 XML message document (the attributes per element are the XML layer's).
const size_t kMaxMsgXmlText = 256 * 1024;
const size_t kMaxMsgXmlElements = 4096;
const char kVendor[] = "Kelm-Tech";

std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

// Out buffers of the header peeks hold 64 bytes.
void CopyOut(char* out, const std::string& text) {
  zu::internal::CopyField(out, 64, text.c_str());
}

}  // namespace

// ---------------------------------------------------------------- common base

CDozMsgImpl::CDozMsgImpl()
    : m_nVersion(1),
      m_nContentType(NETDATA_TYPE_MAX),
      m_nCat(static_cast<MsgCategoray>(-1)),
      m_pWholeContent(nullptr),
      m_nLenWholeContent(0),
      m_pContent(nullptr),
      m_nContentLen(0),
      m_nRef(0),
      m_mutex(zuCreateMutex()) {}

CDozMsgImpl::~CDozMsgImpl() {
  FreeFrame();
  zuDestroyMutex(m_mutex);
}

void CDozMsgImpl::AddRef() {
  CZUAutoMutex hold(m_mutex);
  ++m_nRef;
}

// Gives the new count and deletes nothing itself. The count starts at 0, so one AddRef() and one
// Release() return to 0.
long CDozMsgImpl::Release() {
  CZUAutoMutex hold(m_mutex);
  return --m_nRef;
}

// m_pContent of a binary message points into this block, which is why its DestroyContent() clears
// that pointer before coming here.
void CDozMsgImpl::FreeFrame() {
  delete[] static_cast<char*>(m_pWholeContent);
  m_pWholeContent = nullptr;
  m_nLenWholeContent = 0;
}

char* CDozMsgImpl::GetBuf() {
  if (m_pWholeContent == nullptr) SetContent(nullptr);
  return static_cast<char*>(m_pWholeContent);
}

long CDozMsgImpl::GetBufLen() { return m_pWholeContent ? m_nLenWholeContent : 0; }

// An existing frame is kept whatever its length and still yields 1; callers that need a certain
// size test m_pWholeContent first. The block is zeroed and one byte longer than len, so unwritten
// content goes out as zeros and a text that fills the frame is still terminated.
VRESULT CDozMsgImpl::CreateWholeContentBuf(long len) {
  if (m_pWholeContent != nullptr) return 1;
  if (len < 0) return 0;
  char* buf = new (std::nothrow) char[static_cast<size_t>(len) + 1]();
  if (buf == nullptr) return 0;
  m_pWholeContent = buf;
  m_nLenWholeContent = len;
  return 1;
}

// Copies first and frees the old frame after, so a failed allocation leaves the old one in place
// and pBuf may even lie in it. lBufLen must not be negative, which callers ensure.
bool CDozMsgImpl::TakeFrame(const char* pBuf, long lBufLen) {
  char* buf = new (std::nothrow) char[static_cast<size_t>(lBufLen) + 1];
  if (buf == nullptr) return false;
  memcpy(buf, pBuf, static_cast<size_t>(lBufLen));
  buf[lBufLen] = 0;  // texts at the end of the content stay terminated
  FreeFrame();
  m_pWholeContent = buf;
  m_nLenWholeContent = lBufLen;
  return true;
}

VRESULT CDozMsgImpl::CreateFromStream(const char* pBuf, long lBufLen) {
  if (pBuf == nullptr || lBufLen < RAZ_PROTOCOL_HEADER_LEN) return 0;
  ProtocolDispatchLayer layer;
  // Copied out before TakeFrame(), which may free the memory pBuf points to; memcpy also works at
  // whatever alignment pBuf has.
  memcpy(&layer, pBuf + RAZ_PROTOCOL_PREFIX_LEN, sizeof(layer));
  if (!TakeFrame(pBuf, lBufLen)) return 0;
  SetDispatchInfo(&layer);
  return 1;
}

VRESULT CDozMsgImpl::CreateHeader(MsgID id, MsgCategoray cat, const char* szCommand,
                                  const char* szContentStructName, const char* szSource,
                                  const char* szDestination) {
  // A null command or id becomes empty text, while a null structure name, source or destination
  // keeps the value set before.
  m_sCommand = Text(szCommand);
  m_sMsgId = Text(id);
  m_nCat = cat;
  if (szContentStructName != nullptr) m_sContentStructName = szContentStructName;
  if (szSource != nullptr) m_sSource = szSource;
  if (szDestination != nullptr) m_sDestination = szDestination;
  return 1;
}

VRESULT CDozMsgImpl::DestroyContent() {
  FreeFrame();
  return 1;
}

long CDozMsgImpl::MsgCategoryString2Int(const char* text) { return RazCategoryFromText(text); }

VRESULT CDozMsgImpl::MsgCategoryInt2String(long cat, char* buffer) {
  const char* text = RazCategoryText(static_cast<int>(cat));
  // Where long has 64 bits, 4294967297 would shrink to 1 and pass for that category; the last test
  // refuses such values. buffer must have room for the text and its terminator, as no size is
  // passed.
  if (text == nullptr || buffer == nullptr || cat != static_cast<int>(cat)) return 0;
  strcpy(buffer, text);
  return 1;
}

// An unknown category is not refused here; a binary GetBuf() returns null later if m_nCat has no
// text.
VRESULT CDozMsgImpl::SetDispatchInfo(const ProtocolDispatchLayer* p) {
  if (p == nullptr) return 0;
  m_sMsgId = RazHeaderField(p->szMsgID, sizeof(p->szMsgID));
  m_sCommand = RazHeaderField(p->szCommand, sizeof(p->szCommand));
  m_nCat = static_cast<MsgCategoray>(
      RazCategoryFromText(RazHeaderField(p->szCategory, sizeof(p->szCategory)).c_str()));
  m_sContentStructName = RazHeaderField(p->szContentStructName, sizeof(p->szContentStructName));
  m_sSource = RazHeaderField(p->szSource, sizeof(p->szSource));
  m_sDestination = RazHeaderField(p->szDestination, sizeof(p->szDestination));
  return 1;
}

// Temporary messages read the binary and XML frames, so the fields of this message stay as they
// are; the overrides in the two derived classes store into their own. The result of an XML peek is
// passed on, including -1 for a refused document.
VRESULT CDozMsgImpl::GetMsgHeaderFromStream(const char* pBuf, long lBufLen, char* szCommand,
                                            int& nCategory, char* szSource,
                                            char* szDestination) {
  if (pBuf == nullptr || lBufLen < RAZ_PROTOCOL_PREFIX_LEN) return 0;
  if (RazPrefixIn(pBuf, 0, 1, 15)) {
    if (RazPrefixIn(pBuf, 1, kBinaryPack, kBinaryPack)) {
      CDozMsgBinaryImpl peek;
      return peek.GetMsgHeaderFromStream(pBuf, lBufLen, szCommand, nCategory, szSource,
                                         szDestination);
    }
    CDozMsgXmlImpl peek;
    return peek.GetMsgHeaderFromStream(pBuf, lBufLen, szCommand, nCategory, szSource,
                                       szDestination);
  }
  if (RazPrefixIn(pBuf, 0, 16, 31)) {
    if (lBufLen < RAZ_PROTOCOL_HEADER_LEN) return 0;
    ProtocolDispatchLayer layer;
    memcpy(&layer, pBuf + RAZ_PROTOCOL_PREFIX_LEN, sizeof(layer));
    CopyOut(szCommand, RazHeaderField(layer.szCommand, sizeof(layer.szCommand)));
    CopyOut(szSource, RazHeaderField(layer.szSource, sizeof(layer.szSource)));
    CopyOut(szDestination, RazHeaderField(layer.szDestination, sizeof(layer.szDestination)));
    nCategory = RazCategoryFromText(RazHeaderField(layer.szCategory, sizeof(layer.szCategory)).c_str());
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------- binary message

CDozMsgBinaryImpl::CDozMsgBinaryImpl() {
  m_nVersion = 1;
  m_nContentType = kBinaryPack;
  memset(&m_header, 0, sizeof(m_header));
}

// Counts what lies behind the header; m_nContentLen of this class holds the length of the whole
// frame instead.
long CDozMsgBinaryImpl::ContentBytes() const {
  return m_pWholeContent && m_nLenWholeContent > RAZ_PROTOCOL_HEADER_LEN
             ? m_nLenWholeContent - RAZ_PROTOCOL_HEADER_LEN
             : 0;
}

// Returns 0 both for a failure and for an existing frame; bBufExistAlready is 1 only in the second
// case. A frame is not resized, so DestroyContent() has to come before new content.
VRESULT CDozMsgBinaryImpl::CreateBufByContentLen(int nContentBufSize, int& bBufExistAlready) {
  bBufExistAlready = 0;
  if (nContentBufSize < 0) return 0;
  if (m_pWholeContent != nullptr) {
    bBufExistAlready = 1;
    return 0;
  }
  const long len = static_cast<long>(nContentBufSize) + RAZ_PROTOCOL_HEADER_LEN;
  if (len < nContentBufSize || !CreateWholeContentBuf(len)) return 0;  // long is 32-bit on ARM
  m_pContent = static_cast<char*>(m_pWholeContent) + RAZ_PROTOCOL_HEADER_LEN;
  m_nContentLen = len;
  return 1;
}

// Rewrites the prefix and header from the current fields on each call, so a change made after the
// content was set still gets into the frame; the content bytes are not touched. A category without
// text yields null before a frame is made.
char* CDozMsgBinaryImpl::GetBuf() {
  const char* category = RazCategoryText(m_nCat);
  if (category == nullptr) return nullptr;
  if (m_pWholeContent == nullptr) {
    if (!CreateWholeContentBuf(RAZ_PROTOCOL_HEADER_LEN)) return nullptr;
    m_pContent = static_cast<char*>(m_pWholeContent) + RAZ_PROTOCOL_HEADER_LEN;
    m_nContentLen = RAZ_PROTOCOL_HEADER_LEN;
  }
  char* frame = static_cast<char*>(m_pWholeContent);
  RazWritePrefix(frame, static_cast<int32_t>(m_nVersion), kBinaryPack);
  memset(&m_header, 0, sizeof(m_header));
  RazFillDispatch(&m_header, m_sMsgId, m_sCommand, category, m_sContentStructName, m_sSource,
                  m_sDestination);
  memcpy(frame + RAZ_PROTOCOL_PREFIX_LEN, &m_header, sizeof(m_header));
  return frame;
}

// Without a frame this is the length GetBuf() will make: the header alone.
long CDozMsgBinaryImpl::GetBufLen() {
  return m_pWholeContent ? m_nLenWholeContent : RAZ_PROTOCOL_HEADER_LEN;
}

VRESULT CDozMsgBinaryImpl::CreateFromStream(const char* pBuf, long lBufLen) {
  if (pBuf == nullptr || lBufLen < RAZ_PROTOCOL_HEADER_LEN) return 0;
  // The first frame stays: a message that has one reports success and ignores the new bytes until
  // DestroyContent().
  if (m_pWholeContent != nullptr) return 1;
  memcpy(&m_header, pBuf + RAZ_PROTOCOL_PREFIX_LEN, sizeof(m_header));
  SetDispatchInfo(&m_header);
  if (!TakeFrame(pBuf, lBufLen)) return 0;
  m_nContentLen = lBufLen;
  m_pContent = static_cast<char*>(m_pWholeContent) + RAZ_PROTOCOL_HEADER_LEN;
  return 1;
}

VRESULT CDozMsgBinaryImpl::DestroyContent() {
  m_pContent = nullptr;
  m_nContentLen = 0;
  return CDozMsgImpl::DestroyContent();
}

VRESULT CDozMsgBinaryImpl::GetMsgHeaderFromStream(const char* pBuf, long lBufLen,
                                                  char* szCommand, int& nCategory,
                                                  char* szSource, char* szDestination) {
  if (pBuf == nullptr || lBufLen < RAZ_PROTOCOL_HEADER_LEN) return 0;
  memcpy(&m_header, pBuf + RAZ_PROTOCOL_PREFIX_LEN, sizeof(m_header));
  SetDispatchInfo(&m_header);
  CopyOut(szCommand, m_sCommand);
  CopyOut(szSource, m_sSource);
  CopyOut(szDestination, m_sDestination);
  nCategory = m_nCat;
  return 1;
}

// ---------------------------------------------------------------- XML message

CDozMsgXmlImpl::CDozMsgXmlImpl() : m_pXmlDoc(nullptr) {
  m_nVersion = 1;
  m_nContentType = kXmlPack;
}

CDozMsgXmlImpl::~CDozMsgXmlImpl() { delete m_pXmlDoc; }

// Starts a new document and drops the cached text and frame, which belonged to the old one. The
// empty content element is added last, to be found by name when the content is set.
VRESULT CDozMsgXmlImpl::CreateHeader(MsgID id, MsgCategoray cat, const char* szCommand,
                                     const char* szContentStructName, const char* szSource,
                                     const char* szDestination) {
  delete m_pXmlDoc;
  m_pXmlDoc = new (std::nothrow) CSProXml();
  if (m_pXmlDoc == nullptr) return 0;
  m_sContent.clear();
  FreeFrame();
  CSProXml& doc = *m_pXmlDoc;
  ZUZUNodePtr root = doc.CreateRootNode(nullptr);
  if (root == nullptr) return 0;
  auto add = [&](const char* name, const char* text) {
    ZUZUNodePtr node = doc.AppendNodeEx(root, name);
    if (node != nullptr && text != nullptr && *text) doc.SetText(node, text);
    return node != nullptr;
  };
  add("vendor", kVendor);
  const char* category = RazCategoryText(cat);
  if (category == nullptr) return 0;
  add("category", category);
  add("command", szCommand ? szCommand : "");
  add("messageid", id ? id : "");
  // Null leaves the element out, while an empty text gives an element without text.
  if (szContentStructName != nullptr) add("contentStructName", szContentStructName);
  if (szSource != nullptr) add("source", szSource);
  if (szDestination != nullptr) add("destination", szDestination);
  add("content", nullptr);
  return CDozMsgImpl::CreateHeader(id, cat, szCommand, szContentStructName, szSource,
                                   szDestination);
}

// Parses the text behind the prefix and fills pInto; CreateFromStream() keeps the document, the
// header peek deletes it. A result of 1 hands the document to the caller; with 0 or -1 *ppDoc is
// null.
VRESULT CDozMsgXmlImpl::ReadDocument(const char* pBuf, long lBufLen, CSProXml** ppDoc,
                                     CDozMsgImpl* pInto) {
  *ppDoc = nullptr;
  if (pBuf == nullptr || lBufLen <= RAZ_PROTOCOL_PREFIX_LEN) return 0;
  const char* text = pBuf + RAZ_PROTOCOL_PREFIX_LEN;
  const size_t room = static_cast<size_t>(lBufLen - RAZ_PROTOCOL_PREFIX_LEN);
  // The text ends at its first NUL or at the end of the buffer. GetBuf() sends 300 bytes of text
  // as 301 with the NUL, so room is 301 here and body gets 300.
  const void* nul = memchr(text, 0, room);
  std::string body(text, nul ? static_cast<const char*>(nul) - text : room);
  // A message document is far smaller than the XML layer allows any outside text: one beyond
  // the message bounds, or with declarations, is refused, its parse stopped where the parser
  // met the first thing past them, and no message is made of it (-1).
  std::unique_ptr<CSProXml> doc(new (std::nothrow) CSProXml());
  if (!doc) return 0;
  bool refused = false;
  if (!doc->LoadFromXML(body.c_str(), kMaxMsgXmlText, kMaxMsgXmlElements, &refused)) {
    return refused ? -1 : 0;
  }
  ZUZUNodePtr root = doc->GetRootNode();
  if (root == nullptr) return 0;
  // A missing element reads as empty. At most size - 1 bytes come back: 127 for the category, 255
  // for the other fields.
  auto read = [&](const char* name, int size) {
    std::string value;
    ZUZUNodePtr node = doc->FindNode_ByName(root, name);
    if (node != nullptr) {
      std::unique_ptr<char[]> buf(new char[size]());
      doc->GetText(node, buf.get(), size);
      buf[size - 1] = 0;
      value = buf.get();
    }
    return value;
  };
  const long cat = RazCategoryFromText(read("category", 128).c_str());
  // Checked before the first assignment, so a message with an unknown category leaves pInto
  // unchanged.
  if (cat < 0) return 0;
  pInto->m_nCat = static_cast<MsgCategoray>(cat);
  pInto->m_sCommand = read("command", 256);
  pInto->m_sMsgId = read("messageid", 256);
  pInto->m_sContentStructName = read("contentStructName", 256);
  pInto->m_sSource = read("source", 256);
  pInto->m_sDestination = read("destination", 256);
  *ppDoc = doc.release();
  return 1;
}

// The old document and frame go before the parse: a failed parse leaves the message without
// either, and pBuf must not point into its own frame.
VRESULT CDozMsgXmlImpl::CreateFromStream(const char* pBuf, long lBufLen) {
  if (pBuf == nullptr || lBufLen <= RAZ_PROTOCOL_PREFIX_LEN) return 0;
  delete m_pXmlDoc;
  m_pXmlDoc = nullptr;
  m_sContent.clear();
  FreeFrame();
  return ReadDocument(pBuf, lBufLen, &m_pXmlDoc, this);
}

// Writes the document as text and parses that again under the limits of ReadDocument(), so a frame
// that the receiving side would refuse for its size is not built.
bool CDozMsgXmlImpl::FrameText(std::string& out) {
  out.clear();
  if (m_pXmlDoc == nullptr) return false;
  const int len = m_pXmlDoc->GetDocXmlLen();
  if (len <= 0) return false;
  std::unique_ptr<char[]> text(new (std::nothrow) char[static_cast<size_t>(len) + 1]());
  if (!text || !m_pXmlDoc->GetDocXml(text.get(), len + 1)) return false;
  // The text read back within the reader's bounds, by the parser that counts them there.
  CSProXml check;
  if (!check.LoadFromXML(text.get(), kMaxMsgXmlText, kMaxMsgXmlElements, nullptr)) return false;
  out = text.get();
  return !out.empty();
}

// Text and frame are built once and then returned as they are. Content put into the document after
// that does not reach the frame; CreateHeader() and CreateFromStream() clear both.
char* CDozMsgXmlImpl::GetBuf() {
  if (m_pXmlDoc == nullptr) return nullptr;
  if (m_pWholeContent != nullptr) return static_cast<char*>(m_pWholeContent);
  if (m_sContent.empty() && !FrameText(m_sContent)) return nullptr;
  if (m_sContent.empty()) return nullptr;
  const long len = static_cast<long>(m_sContent.size()) + RAZ_PROTOCOL_PREFIX_LEN + 1;
  if (!CreateWholeContentBuf(len)) return nullptr;
  char* frame = static_cast<char*>(m_pWholeContent);
  RazWritePrefix(frame, static_cast<int32_t>(m_nVersion), kXmlPack);
  memcpy(frame + RAZ_PROTOCOL_PREFIX_LEN, m_sContent.data(), m_sContent.size());
  frame[len - 1] = 0;
  fputs(m_sContent.c_str(), stdout);
  return frame;
}

// Builds the frame if needed, so the length is right even when asked for before GetBuf().
long CDozMsgXmlImpl::GetBufLen() {
  if (GetBuf() == nullptr) return 0;
  return static_cast<long>(m_sContent.size()) + RAZ_PROTOCOL_PREFIX_LEN + 1;
}

// Takes the document too, so GetBuf() returns null until CreateHeader() or CreateFromStream()
// makes a new one.
VRESULT CDozMsgXmlImpl::DestroyContent() {
  delete m_pXmlDoc;
  m_pXmlDoc = nullptr;
  return CDozMsgImpl::DestroyContent();
}

VRESULT CDozMsgXmlImpl::GetMsgHeaderFromStream(const char* pBuf, long lBufLen, char* szCommand,
                                               int& nCategory, char* szSource,
                                               char* szDestination) {
  CSProXml* doc = nullptr;
  // This message's own fields take the values read; the out buffers are written only on 1, and -1
  // is passed on.
  VRESULT r = ReadDocument(pBuf, lBufLen, &doc, this);
  delete doc;
  if (r == 1) {
    CopyOut(szCommand, m_sCommand);
    CopyOut(szSource, m_sSource);
    CopyOut(szDestination, m_sDestination);
    nCategory = m_nCat;
  }
  return r;
}
