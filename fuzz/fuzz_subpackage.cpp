// Sub-package filter: stateful sequences of pieces, acknowledgements, raw bodies and the
// passing of time. Pieces go both into a package of their own and through a network
// service's receive filter; the package's bookkeeping must stay consistent and every
// completed frame must have the length its first piece announced.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "NetProtocol/RazNetMsgImpl.h"
#include "NetService/IVE_Package.h"
#include "NetService/NetWorkService.h"
#include "time/ZuTime.h"

namespace {

ZuSystemTime g_now;
void FakeNow(ZuSystemTime* t) { *t = g_now; }

void Advance(int seconds) {
  g_now = zuSystemTimeAdd(&g_now, zuMakeTimeSpan(0, 0, 0, seconds, 0));
}

// The input read front to back; missing bytes read as 0.
struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t U8() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(U8()) << (8 * i);
    return v;
  }
};

void PutLE32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

std::string Field(const std::string& t, size_t width) {
  std::string f = t.substr(0, width);
  f.resize(width, '\0');
  return f;
}

std::string Head(const std::string& id, const char* category) {
  std::string h;
  const char prefix[8] = {0, 0, 0, 2, 0, 0, 0, 2};
  h.append(prefix, 8);
  h += Field(id, 64) + Field("SubPackageCommand", 32) + Field(category, 32) +
       Field("SubPackage_MsgStruct", 32) + std::string(96, '\0');
  return h;
}

const char* const kIds[] = {"a", "b", "c", "d"};

int32_t PickLen(Reader& r) {
  switch (r.U8() % 6) {
    case 0: return static_cast<int32_t>(r.U32());  // anything
    case 1: return 30000000 + (r.U8() % 3) - 1;    // around the largest frame
    case 2: return -static_cast<int32_t>(r.U8());
    default: return 1 + r.U8() * 4 + (r.U8() % 4);  // small
  }
}

CIVE_Package* g_pkg;
CNetWorkService* g_svc;

void Check(const CIVE_Package& pkg) {
  size_t held = 0;
  for (const tagRecvPieceNode& e : pkg.m_RecvList) {
    held += static_cast<size_t>(e.nAllSize) + 1;
    if (e.nCurSize >= e.nAllSize || e.nAllSize == 0 || e.nAllSize > 30000000) abort();
    if (static_cast<unsigned long long>(e.nBaoSize) * e.nIndex >= e.nAllSize) abort();
  }
  if (held != pkg.HeldBytes() || held > SubPackReassemblyCap()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SubPackSetNow(FakeNow);
  SubPackSetReassemblyCap(1 << 20);
  INetMsgFactory* f = RAZ_CreateNetMsgFactory();
  // Never opened: the filter reassembles and builds acknowledgements, nothing is sent.
  g_svc = new CNetWorkService(nullptr, nullptr, nullptr, nullptr,
                              reinterpret_cast<RAZ_CNetMsgFactoryImpl*>(f), false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  memset(&g_now, 0, sizeof(g_now));
  g_now.wYear = 2026;
  g_now.wMonth = 1;
  g_now.wDay = 1;
  g_pkg = new CIVE_Package;
  Reader r{data, size};
  int steps = 0;
  while (r.n > 0 && steps++ < 64) {
    uint8_t op = r.U8() % 8;
    std::string body;
    if (op <= 3) {  // a piece
      std::string hid = kIds[r.U8() % 4];
      std::string did = r.U8() % 8 == 0 ? kIds[r.U8() % 4] : hid;
      body = Head(hid, op == 3 ? "notice" : "request") + Field(did, 64);
      int32_t order = r.U8() % 8 == 0 ? static_cast<int32_t>(r.U32()) : r.U8() % 8;
      int32_t nLen = PickLen(r);
      int32_t nSub = r.U8() % 8 == 0 ? static_cast<int32_t>(r.U32()) : r.U8() % 64;
      PutLE32(body, static_cast<uint32_t>(order));
      PutLE32(body, static_cast<uint32_t>(nLen));
      PutLE32(body, static_cast<uint32_t>(nSub));
      PutLE32(body, r.U32());
      PutLE32(body, r.U32());
      size_t have = r.U8();
      for (size_t i = 0; i < have; ++i) body.push_back(static_cast<char>(r.U8()));
      if (r.U8() % 8 == 0) body.resize(264 + r.U8() % 90);  // cut short
      // A frame completed by a later piece has the length of its first piece.
      const tagRecvPieceNode* before = nullptr;
      for (const tagRecvPieceNode& e : g_pkg->m_RecvList)
        if (hid == e.szMsgId) before = &e;
      int32_t want = before && order != 0 ? static_cast<int32_t>(before->nAllSize) : nLen;
      char* out = nullptr;
      long outLen = 0;
      int res = g_pkg->MakeUpSubPackToList(body.data(), static_cast<long>(body.size()), &out, &outLen);
      if (res == 0) abort();  // it is a piece
      if (out) {
        if (outLen != want) abort();
        CIVE_Package::ReleaseMakeUp(out);
      }
      char* fb = nullptr;
      long fbLen = 0;
      if (CIVE_Package::CreateSubPackageFeedBack(body.data(), static_cast<long>(body.size()), &fb, &fbLen)) {
        char id[128];
        int32_t result = 0;
        if (!CIVE_Package::ReadSubPackageFeedBack(fb, fbLen, id, &result) || result != 1) abort();
        if (CIVE_Package::GetSubPackageType(fb, fbLen) != SUBPACKAGE_TYPE_STATUSFEEDBACK) abort();
        CIVE_Package::DestroySubPackageFeedBack(fb, fbLen);
      }
      Check(*g_pkg);
    } else if (op == 4) {  // an acknowledgement, possibly short
      body = Head(kIds[r.U8() % 4], "statusfeedback");
      PutLE32(body, r.U32());
      body.resize(260 + r.U8() % 12);
    } else if (op == 5) {
      Advance(r.U8() * 15);
      continue;
    } else {  // raw bytes
      size_t n = r.U8() + (op == 7 ? 256 : 0);
      for (size_t i = 0; i < n; ++i) body.push_back(static_cast<char>(r.U8()));
    }
    char* whole = nullptr;
    unsigned long wholeLen = 0;
    g_svc->KelmNetSubPackageProc(5, body.data(), body.size(), &whole, &wholeLen);
    if (whole) CIVE_Package::ReleaseMakeUp(whole);
  }
  delete g_pkg;
  return 0;
}
