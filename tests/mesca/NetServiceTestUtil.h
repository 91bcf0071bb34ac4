#ifndef ZU_TESTS_MESCA_NETSERVICETESTUTIL_H
#define ZU_TESTS_MESCA_NETSERVICETESTUTIL_H

// Helpers of the network service tests: protocol frames and sub-package pieces written by
// hand, a KNet peer on the test side, and a recorder of what the service tells its owner.

#include <arpa/inet.h>
#include <string.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KNetTestUtil.h"
#include "NetProtocol/RazNetMsgImpl.h"
#include "NetService/NetWorkService.h"
#include "network/ZuKNet.h"

namespace nstest {

inline std::string Field(const std::string& text, size_t width) {
  std::string f = text.substr(0, width);
  f.resize(width, '\0');
  return f;
}

inline std::string Be32(uint32_t v) {
  v = htonl(v);
  return std::string(reinterpret_cast<const char*>(&v), 4);
}

inline std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}

// A protocol frame: prefix (version, pack type), dispatch header, content.
inline std::string Frame(const std::string& id, const std::string& command,
                         const std::string& category, const std::string& content,
                         uint32_t packType = 0, uint32_t version = 16,
                         const std::string& csn = "") {
  return Be32(version) + Be32(packType) + Field(id, 64) + Field(command, 32) +
         Field(category, 32) + Field(csn, 32) + std::string(96, '\0') + content;
}

// A text message (pack type 0) with its NUL.
inline std::string TextFrame(const std::string& id, const std::string& command,
                             const std::string& category, const std::string& text) {
  return Frame(id, command, category, text + std::string(1, '\0'));
}

// One sub-package piece; the descriptor id defaults to the header id.
inline std::string Piece(const std::string& id, int32_t order, int32_t nLen, int32_t nSubLen,
                         const std::string& bytes, const std::string& category = "request",
                         const std::string& descId = std::string(1, '\x01')) {
  std::string d = descId == std::string(1, '\x01') ? id : descId;
  return Frame(id, "SubPackageCommand", category, "", 2, 2, "SubPackage_MsgStruct") +
         Field(d, 64) + Le32(static_cast<uint32_t>(order)) + Le32(static_cast<uint32_t>(nLen)) +
         Le32(static_cast<uint32_t>(nSubLen)) + Le32(0) + Le32(0) + bytes;
}

inline std::string Ack(const std::string& id) {
  return Frame(id, "SubPackageCommand", "statusfeedback", "", 2, 2, "SubPackage_MsgStruct") +
         Le32(1);
}

inline std::string IdOf(const std::string& body) {
  if (body.size() < 72) return "";
  return std::string(body.c_str() + 8, strnlen(body.c_str() + 8, 64));
}

inline std::string CategoryOf(const std::string& body) {
  if (body.size() < 136) return "";
  return std::string(body.c_str() + 104, strnlen(body.c_str() + 104, 32));
}

// What the service told its owner.
class Owner {
 public:
  struct Ev {
    unsigned long event;
    std::string ip;
    unsigned sock;
  };
  struct Msg {
    std::string id, command, content;
    int category;
    std::string ip;
    unsigned sock;
    std::thread::id thread;
  };

  static void OnEvent(unsigned long event, const char* ip, unsigned socket, void* arg) {
    Owner* o = static_cast<Owner*>(arg);
    std::lock_guard<std::mutex> g(o->m_lock);
    o->m_events.push_back(Ev{event, ip ? ip : "", socket});
    o->m_cv.notify_all();
  }
  static void OnMsg(RAZ_INetMsg* msg, const char* ip, unsigned socket, void* arg) {
    Owner* o = static_cast<Owner*>(arg);
    Msg m;
    m.id = msg->GetMsgId();
    m.command = msg->GetCommand();
    m.category = msg->GetMsgCategoray();
    long n = msg->GetBufLen() - 264;
    if (n > 0) m.content.assign(msg->GetBuf() + 264, static_cast<size_t>(n));
    m.ip = ip ? ip : "";
    m.sock = socket;
    m.thread = std::this_thread::get_id();
    std::function<void(RAZ_INetMsg*, unsigned)> hook;
    {
      std::lock_guard<std::mutex> g(o->m_lock);
      hook = o->m_hook;
    }
    if (hook) hook(msg, socket);
    std::lock_guard<std::mutex> g(o->m_lock);
    o->m_msgs.push_back(m);
    o->m_cv.notify_all();
  }

  void SetHook(std::function<void(RAZ_INetMsg*, unsigned)> hook) {
    std::lock_guard<std::mutex> g(m_lock);
    m_hook = std::move(hook);
  }
  std::vector<Ev> Events() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_events;
  }
  std::vector<Msg> Msgs() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_msgs;
  }
  size_t CountEvents(unsigned long event) {
    std::lock_guard<std::mutex> g(m_lock);
    size_t n = 0;
    for (const Ev& e : m_events) n += e.event == event;
    return n;
  }
  bool WaitEvents(unsigned long event, size_t n, int ms = 10000) {
    std::unique_lock<std::mutex> g(m_lock);
    return m_cv.wait_for(g, std::chrono::milliseconds(ms), [&] {
      size_t c = 0;
      for (const Ev& e : m_events) c += e.event == event;
      return c >= n;
    });
  }
  bool WaitMsgs(size_t n, int ms = 10000) {
    std::unique_lock<std::mutex> g(m_lock);
    return m_cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return m_msgs.size() >= n; });
  }
  // The socket of the first connection reported.
  unsigned FirstSock() {
    std::lock_guard<std::mutex> g(m_lock);
    for (const Ev& e : m_events)
      if (e.event == RAZ_NETEVENT_CONNECT) return e.sock;
    return static_cast<unsigned>(-1);
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  std::vector<Ev> m_events;
  std::vector<Msg> m_msgs;
  std::function<void(RAZ_INetMsg*, unsigned)> m_hook;
};

// A KNet object of the test: the peer of the service, speaking frames built by hand.
class Peer {
 public:
  explicit Peer(int listenPort = -1) {
    m_h = zuCreateKNet(knettest::Recorder::Callback, listenPort, &m_rec);
  }
  ~Peer() {
    if (m_h) zuDestroyKNet(m_h);
  }
  bool Connect(int port, unsigned& s) {
    return zuNetConnect(m_h, inet_addr("127.0.0.1"), port, s) != 0;
  }
  // Written at once, so bodies arrive in the order sent (KNet's queue may reorder).
  bool Send(unsigned s, const std::string& body) {
    return zuNetSendMsgSync(m_h, s, const_cast<char*>(body.data()),
                        static_cast<unsigned long>(body.size())) != 0;
  }
  void Close(unsigned s) { zuNetDisConnectClient(m_h, s); }
  // Bodies received so far.
  std::vector<std::string> Bodies() {
    std::vector<std::string> out;
    for (const knettest::Event& e : m_rec.Events())
      if (e.kind == knettest::Event::kMsg) out.push_back(e.data);
    return out;
  }
  bool WaitBodies(size_t n, int ms = 10000) {
    return m_rec.WaitCount(knettest::Event::kMsg, n, ms);
  }
  HKELM_NET Handle() { return m_h; }
  knettest::Recorder& Rec() { return m_rec; }

 private:
  knettest::Recorder m_rec;  // outlives the KNet object
  HKELM_NET m_h;
};

// A message factory of the SDK. The service takes the implementation's type, which this
// program knows only by name (its type information stays inside the library): the factory
// is its first and only base, so the address is the same.
struct Factory {
  Factory() : base(RAZ_CreateNetMsgFactory()), f(reinterpret_cast<RAZ_CNetMsgFactoryImpl*>(base)) {}
  ~Factory() { RAZ_DestoryNetMsgFactory(base); }
  // A text message (pack type 0) of a given id (a new id when empty).
  RAZ_INetMsg* Text(const std::string& command, MsgCategoray cat, const std::string& text,
                    std::string id = "") {
    char buf[128] = {0};
    if (id.empty()) {
      base->CreateMsgID(buf);
      id = buf;
    }
    RAZ_INetMsg* m = nullptr;
    base->CreateFromContent(&m, id.c_str(), cat, command.c_str(), command.c_str(),
                            const_cast<char*>(text.c_str()), "", "", NETDATA_TYPE_CONFIG);
    return m;
  }
  void Destroy(RAZ_INetMsg* m) { base->DestoryMsg(&m); }
  INetMsgFactory* base;
  RAZ_CNetMsgFactoryImpl* f;
};

// A free port below the ephemeral range (see zu::test::FreePort).
inline int FreeLowPort() { return zu::test::FreePort(); }

template <class Pred>
bool WaitUntil(Pred pred, int ms = 10000) {
  return zu::test::WaitFor(pred, ms);
}

inline long long MsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
      .count();
}

}  // namespace nstest

#endif
