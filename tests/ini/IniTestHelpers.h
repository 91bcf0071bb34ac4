/*
 * Reads and writes whole files byte for byte for the INI tests and has Python's configparser read
 * an INI file as an independent check. ReadWithConfigParser puts its script beside the INI file
 * with WriteFile, runs it through the shell, collects its output and deletes the script. Both
 * paths go into the command in single quotes, so they must not contain that character.
 */
#ifndef ZU_TESTS_INI_INITESTHELPERS_H
#define ZU_TESTS_INI_INITESTHELPERS_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

namespace initest {

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline bool HavePython() { return system("command -v python3 >/dev/null 2>&1") == 0; }

// Reads an INI file with Python's configparser (not with our code) and answers its
// content as "section|key|value\n" lines in file order, GBK bytes as they are; "ERROR ..."
// when configparser rejects the file.
inline std::string ReadWithConfigParser(const std::string& iniPath) {
  // optionxform = str keeps the case of keys, so lower-case names in the answer come from the
  // file. Without comment prefixes and interpolation, ';' and '%' count as ordinary text.
  static const char* kScript =
      "import configparser, sys\n"
      "cp = configparser.RawConfigParser(delimiters=('=',), comment_prefixes=(),\n"
      "                                  strict=True, interpolation=None)\n"
      "cp.optionxform = str\n"
      "try:\n"
      "    with open(sys.argv[1], encoding='gbk', newline='') as f:\n"
      "        cp.read_file(f)\n"
      "except Exception as e:\n"
      "    sys.stdout.write('ERROR %s\\n' % type(e).__name__)\n"
      "    sys.exit(0)\n"
      "out = ''\n"
      "for s in cp.sections():\n"
      "    for k, v in cp.items(s):\n"
      "        out += '%s|%s|%s\\n' % (s, k, v)\n"
      "sys.stdout.buffer.write(out.encode('gbk'))\n";
  std::string script = iniPath + ".py";
  WriteFile(script, kScript);
  std::string cmd = "python3 '" + script + "' '" + iniPath + "'";
  FILE* fp = popen(cmd.c_str(), "r");
  if (!fp) return "ERROR popen";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), fp)) > 0) out.append(buf, n);
  pclose(fp);
  remove(script.c_str());
  return out;
}

}  // namespace initest

#endif
