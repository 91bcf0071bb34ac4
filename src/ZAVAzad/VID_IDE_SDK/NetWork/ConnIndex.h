#ifndef ZU_MESCA_NETWORK_CONNINDEX_H
#define ZU_MESCA_NETWORK_CONNINDEX_H

// Process-wide connection numbers of the SDK's networks. Numbers in use are skipped and the
// counter wraps below 65,536, so a plain handle never reaches the range of packed handles.
class CNetWork_ConnIndex {
 public:
  static const int kLimit = 65536;
  // The next free number after the last one given (wrapping to 0), or -1 when all are in use.
  static int GetNextConnIndex();
  static void PutConnIndex(int number);
};

#endif
