/*
 * Gives the configuration tests an owning handle for a store, with or without a file behind it,
 * and reads and writes files in binary mode so that texts can be compared byte for byte.
 */
#ifndef ZU_TESTS_CONFIG_CONFIGTESTUTIL_H
#define ZU_TESTS_CONFIG_CONFIGTESTUTIL_H

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "xml/ZuConfig.h"

namespace zu {
namespace test {

struct CfgDeleter {
  void operator()(void* h) const { zuCfgDestroy(h); }
};
using CfgPtr = std::unique_ptr<void, CfgDeleter>;

inline CfgPtr OpenCfg(const std::string& path) { return CfgPtr(zuCfgCreate(path.c_str(), nullptr)); }
inline CfgPtr MemoryCfg() { return CfgPtr(zuCfgCreate(nullptr, nullptr)); }

// A file that can't be opened reads as an empty string.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline ZuAttribIntRange IntRange(int lo, int hi) { return ZuAttribIntRange{lo, hi}; }

}  // namespace test
}  // namespace zu

#endif
