// Plain (unmangled) names must not be exported by two libraries of the family: the dynamic
// linker would bind every caller to whichever library loads first.

#include <stdio.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ZuTestSupport.h"

namespace {

// Collects for each exported name the set of libraries that define it. Both builds of a library,
// with and without the "d" suffix, are entered under the same base name, so they do not count as
// two owners.
TEST(FamilyExports, NoPlainNameIsExportedTwice) {
  const std::string dir = ZU_LIB_DIR;
  std::map<std::string, std::set<std::string>> owners;
  int libs = 0;
  for (const char* lib : {"torvu", "pavlo", "mesca", "rendu", "skarn", "ini"}) {
    for (const char* suffix : {"", "d"}) {
      std::string path = dir + "/lib" + lib + suffix + ".so";
      // A library that was not built is passed over.
      if (access(path.c_str(), R_OK) != 0) continue;
      FILE* fp = popen(("nm -D --defined-only " + path + " 2>/dev/null").c_str(), "r");
      if (fp == nullptr) GTEST_SKIP() << "nm cannot be run";
      ++libs;
      char line[1024];
      while (fgets(line, sizeof(line), fp) != nullptr) {
        char type = 0;
        char name[900] = {0};
        unsigned long long addr = 0;
        // Lines without address, type and name are dropped. The width 899 leaves room for the
        // terminator in name.
        if (sscanf(line, "%llx %c %899s", &addr, &type, name) != 3) continue;
        std::string n(name);
        // Leaves out mangled C++ names, which start with "_Z", and absolute symbols.
        if (n.compare(0, 2, "_Z") == 0 || type == 'A') continue;
        if (n.compare(0, 1, "_") == 0 && (n == "_init" || n == "_fini" || n.compare(0, 2, "__") == 0)) continue;
        owners[n].insert(lib);
      }
      pclose(fp);
    }
  }
  if (libs < 2) GTEST_SKIP() << "fewer than two libraries built in " << dir;
  for (const auto& entry : owners) {
    // The one name that several libraries may share.
    if (entry.first == "GetVersion") continue;
    EXPECT_EQ(1u, entry.second.size()) << entry.first << " is exported by several libraries";
  }
}

}  // namespace
