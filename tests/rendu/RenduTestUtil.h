#ifndef ZU_TESTS_RENDU_RENDUTESTUTIL_H
#define ZU_TESTS_RENDU_RENDUTESTUTIL_H

// Frames written down by hand and a factory that parses exact-size heap copies, so that a
// read past a frame is caught by the address sanitizer.

#include <arpa/inet.h>
#include <string.h>

#include <memory>
#include <string>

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

}  // namespace rendu_test

#endif
