#ifndef ZU_TESTS_NETTOOL_FTXTESTUTIL_H
#define ZU_TESTS_NETTOOL_FTXTESTUTIL_H

// Helpers of the file-transfer tests: SDK networks in this process (a client to the peer
// program, or a server and a client joined over loopback), trees made and compared byte for
// byte with their names.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SdkTestUtil.h"
#include "VID_IDE_Tool/NetTool/NetToolObj.h"
#include "VID_IDE_Tool/NetTool/NetToolUpDown.h"
#include "raz/VID_IDE_SDK.h"

namespace ftxtest {

namespace fs = std::filesystem;

const std::string kJou = "\x81\x5c";  // GBK "乗": trail byte 0x5C

inline void WriteBytes(const std::string& path, size_t size, unsigned seed) {
  std::string data(size, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    data[i] = static_cast<char>(x >> 16);
  }
  FILE* fp = fopen(path.c_str(), "wb");
  ASSERT_NE(fp, nullptr) << path;
  if (size > 0) fwrite(data.data(), 1, size, fp);
  fclose(fp);
}

inline std::string ReadAll(const std::string& path) {
  FILE* fp = fopen(path.c_str(), "rb");
  if (fp == nullptr) return "<missing>";
  std::string out;
  std::vector<char> buf(1 << 16);
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), fp)) > 0) out.append(buf.data(), n);
  fclose(fp);
  return out;
}

// Relative path -> "<dir>" or the file's bytes, for regular files and directories only
// (links and special files are left out, as a transfer leaves them).
inline std::map<std::string, std::string> Listing(const std::string& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(root, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory()) {
      out[rel] = "<dir>";
    } else if (it->is_regular_file()) {
      out[rel] = ReadAll(it->path().string());
    }
  }
  return out;
}

// Readable difference of two listings (names and sizes).
inline std::string Diff(const std::map<std::string, std::string>& want,
                        const std::map<std::string, std::string>& got) {
  std::string d;
  for (auto& kv : want) {
    auto it = got.find(kv.first);
    if (it == got.end()) d += "missing " + zu::test::ToHex(kv.first) + "\n";
    else if (it->second != kv.second)
      d += "differs " + zu::test::ToHex(kv.first) + " (" + std::to_string(it->second.size()) +
           " bytes, want " + std::to_string(kv.second.size()) + ")\n";
  }
  for (auto& kv : got) {
    if (want.count(kv.first) == 0) d += "extra " + zu::test::ToHex(kv.first) + "\n";
  }
  return d;
}

// One SDK network handle of this process with its connections as they are announced.
class Net {
 public:
  Net() {
    m_h = NET_Create();
    if (m_h == nullptr) return;
    NET_RegisterCommandCB(m_h, RAZ_EVENT_COMMAND_ADDCONN, OnConn, this);
    NET_Start(m_h);
  }
  ~Net() {
    tool.reset();
    if (m_h != nullptr) NET_Destroy(m_h);
  }
  HANDLE_VID_IDE_SDK Handle() const { return m_h; }
  ZuErr Open(int port, __ConnType type) { return NET_StartNetWork(m_h, "127.0.0.1", port, type); }
  // The first connection announced.
  tagRAZConnHndl WaitConn(int ms = 20000) {
    tagRAZConnHndl h = {-1};
    sdktest::WaitFor([&] {
      std::lock_guard<std::mutex> g(m_lock);
      if (m_conns.empty()) return false;
      h.number = m_conns.front();
      return true;
    }, ms);
    return h;
  }
  std::unique_ptr<VID_IDE_SDK_TOOL_USE::NetToolUpDown> tool;

 private:
  static ZuErr OnConn(const char*, void*, tagNetDataType, tagNetTransferData,
                      tagRAZConnHndl conn, void* self) {
    Net* n = static_cast<Net*>(self);
    std::lock_guard<std::mutex> g(n->m_lock);
    n->m_conns.push_back(conn.number);
    return ZU_ErrSuccess;
  }
  HANDLE_VID_IDE_SDK m_h = nullptr;
  std::mutex m_lock;
  std::vector<int> m_conns;
};

// The source tree of the transfer tests: files of 0, 1, 1 MiB - 1, 1 MiB, 1 MiB + 1 and
// 2.5 MiB bytes, an empty directory, a GBK name with a 0x5C trail byte, a dot name, and,
// left out of every transfer, a link back to the root and a FIFO.
inline void MakeTree(const std::string& root) {
  fs::create_directories(root + "/sub/empty");
  fs::create_directories(root + "/" + kJou);
  fs::create_directories(root + "/.dot");
  const size_t M = 1048576;
  WriteBytes(root + "/zero", 0, 1);
  WriteBytes(root + "/one", 1, 2);
  WriteBytes(root + "/sub/m_1", M - 1, 3);
  WriteBytes(root + "/sub/m", M, 4);
  WriteBytes(root + "/sub/m1", M + 1, 5);
  WriteBytes(root + "/big", M * 5 / 2, 6);
  WriteBytes(root + "/" + kJou + "/g" + kJou, 100, 7);
  WriteBytes(root + "/.dot/h", 10, 8);
  symlink("..", (root + "/sub/loop").c_str());
  mkfifo((root + "/fifo").c_str(), 0644);
}

// An ask-mode sign object.
inline VID_IDE_SDK_TOOL::ObjPtr AskSign(int uploadId, int progress, int timeOut) {
  VID_IDE_SDK_TOOL::ObjPtr sign = VID_IDE_SDK_TOOL::NewObj();
  VID_IDE_SDK_TOOL::ObjSetInt(sign.get(), "MODE", EnFileMode_Manual);
  VID_IDE_SDK_TOOL::ObjSetInt(sign.get(), "Progress", progress);
  VID_IDE_SDK_TOOL::ObjSetInt(sign.get(), "UpLoadID", uploadId);
  VID_IDE_SDK_TOOL::ObjSetInt(sign.get(), "TimeOut", timeOut);
  return sign;
}

}  // namespace ftxtest

#endif
