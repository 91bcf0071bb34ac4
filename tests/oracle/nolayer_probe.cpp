// Loads the Oracle backend in a process without the client layer: the load must fail and the
// connection functions answer null; the process then ends normally (exit 0).

#include <stdio.h>

#include "database/ZuMultiPlateVdo.h"

int main() {
  HVDOCon con = OpenVdoConnection(VdoDbOracle, "/nonexistent", "", "u", "p");
  HVDOSet set = VdoCreateSet(VdoDbOracle);
  printf("connection %s, set %s\n", con ? "made" : "null", set ? "made" : "null");
  return con == nullptr && set == nullptr ? 0 : 3;
}
