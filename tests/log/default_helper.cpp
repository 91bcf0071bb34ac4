// Logs one running line with a logger in its initial state, then exits.
#include "log/ZuLogger.h"

int main() {
  void* h = zuLoggerCreate();
  bool ok = zuLoggerAddLog(h, "started", 1, 0);
  zuLoggerDestory(h);
  return ok ? 0 : 1;
}
