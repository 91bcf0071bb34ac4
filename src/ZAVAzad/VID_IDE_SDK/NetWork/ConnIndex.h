#ifndef ZU_MESCA_NETWORK_CONNINDEX_H
#define ZU_MESCA_NETWORK_CONNINDEX_H

// Process-wide connection numbers of the SDK's networks. Numbers in use are skipped and the
// counter wraps below 32,767: a plain handle never reaches the range of packed handles
// (65,536 and above), and the packed handle of a virtual connection carried by any number,
// (number + 1) x 65,536 + 65,535, still fits an int.
class CNetWork_ConnIndex {
 public:
  static const int kLimit = 32767;
  // The next free number after the last one given (wrapping to 0), or -1 when all are in use.
  static int GetNextConnIndex();
  static void PutConnIndex(int number);
};

#endif
