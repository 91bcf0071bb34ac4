/*
 * Finds the gateway in the text of the network script by plain string search, for GetGatewayIP,
 * which reads the file.
 */
#include "RazNetScript.h"

#include <string.h>

namespace raznetproc {

bool ScriptGateway(const char* szScript, char* szGateway, int nSize) {
  if (szScript == nullptr || szGateway == nullptr || nSize < 1) return false;
  const char* gw = strstr(szScript, "gw");
  if (gw == nullptr) return false;
  const char* space = strchr(gw, ' ');
  if (space == nullptr) return false;
  const char* p = space + 1;
  int n = 0;
  while (p[n] != 0 && p[n] != '\n' && p[n] != ' ' && n < nSize - 1) {
    szGateway[n] = p[n];
    ++n;
  }
  szGateway[n] = 0;
  return true;
}

}  // namespace raznetproc
