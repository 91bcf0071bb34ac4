#ifndef ZU_TESTS_RENDU_RENDUTESTUTIL_H
#define ZU_TESTS_RENDU_RENDUTESTUTIL_H

// Frames written down by hand and a factory that parses exact-size heap copies, so that a
// read past a frame is caught by the address sanitizer.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>

#include "ZuWaitSupport.h"
#include "raz/DozMC.h"
#include "raz/DozMsgFactory.h"

namespace rendu_test {

inline std::string Field(const std::string& text, size_t width) {
  std::string f(text);
  f.resize(width, '\0');
  return f;
}

inline std::string Word(int32_t v, bool network = true) {
  uint32_t w = network ? htonl(static_cast<uint32_t>(v)) : static_cast<uint32_t>(v);
  return std::string(reinterpret_cast<const char*>(&w), 4);
}

inline std::string Prefix(int32_t version, int32_t pack, bool network = true) {
  return Word(version, network) + Word(pack, network);
}

inline std::string Dispatch(const std::string& id, const std::string& command,
                            const std::string& category, const std::string& csn = "",
                            const std::string& src = "", const std::string& dst = "") {
  return Field(id, 64) + Field(command, 32) + Field(category, 32) + Field(csn, 32) +
         Field(src, 32) + Field(dst, 32) + Field("", 32);
}

inline std::string HostInt(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// One sub-package piece as a frame body: piece `order` of a frame of `whole` bytes.
inline std::string Piece(const std::string& id, int32_t order, int32_t whole,
                         const std::string& bytes, const std::string& category = "request") {
  return Prefix(2, 2) + Dispatch(id, "SubPackageCommand", category, "SubPackage_MsgStruct") +
         Field(id, 64) + HostInt(order) + HostInt(whole) +
         HostInt(static_cast<int32_t>(bytes.size())) + HostInt(0) + HostInt(0) + bytes;
}

struct Factory {
  Factory() : f(CreateMsgFactory()) {}
  ~Factory() { DestoryMsgFactory(f); }
  Factory(const Factory&) = delete;
  Factory& operator=(const Factory&) = delete;

  // The factory's answer; the message (or NULL) in *out.
  VRESULT Parse(const std::string& frame, IDozMsg** out) {
    *out = nullptr;
    std::unique_ptr<char[]> buf(new char[frame.size() ? frame.size() : 1]);
    memcpy(buf.get(), frame.data(), frame.size());
    return f->CreateFromStream(out, buf.get(), static_cast<long>(frame.size()));
  }
  std::string Bytes(IDozMsg* msg) {
    char* buf = msg->GetBuf();
    return buf ? std::string(buf, static_cast<size_t>(msg->GetBufLen())) : std::string();
  }
  void Destroy(IDozMsg*& msg) {
    if (msg != nullptr) f->DestoryMsg(&msg);
  }
  IDozMsgFactory* f;
};

// Destroys the message through its factory at scope end.
struct MsgGuard {
  MsgGuard(Factory& factory, IDozMsg* m) : fac(factory), msg(m) {}
  ~MsgGuard() { fac.Destroy(msg); }
  Factory& fac;
  IDozMsg* msg;
};

// A version-16 text frame body (pad bytes of text), and the command of such a body.
inline std::string Text(const std::string& id, const std::string& command,
                        const std::string& category, size_t pad = 0) {
  return Prefix(16, 0) + Dispatch(id, command, category) + std::string(pad, 'p') +
         std::string(1, '\0');
}

inline std::string CommandOf(const std::string& body) {
  return body.size() < 104 ? std::string()
                           : std::string(body.c_str() + 72, strnlen(body.c_str() + 72, 32));
}

// A centre listening on a free port, in three tries; NULL when none could be made.
inline HVMC ListeningCentre(VMCRecvMsgCallBack recv, VMCEventNotifyCallBack event, void* user,
                            int* port) {
  HVMC centre = nullptr;
  for (int attempt = 0; attempt < 3 && centre == nullptr; ++attempt) {
    *port = zu::test::FreePort();
    centre = Vmc_Create(recv, event, nullptr, *port, user);
  }
  return centre;
}

// A fixture with a listening centre whose callbacks are App's static OnMessage and OnEvent
// (with the App as user data); App has an atomic centre and a busyHeld flag let go at the end.
template <class App>
class CentreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_centre = ListeningCentre(App::OnMessage, App::OnEvent, &m_app, &m_port);
    ASSERT_NE(nullptr, m_centre);
    m_app.centre = m_centre;
  }
  void TearDown() override {
    m_app.busyHeld = false;
    Vmc_Destroy(m_centre);
  }

  int m_port = 0;
  HVMC m_centre = nullptr;
  App m_app;
};

}  // namespace rendu_test

#endif
