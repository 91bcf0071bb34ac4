#ifndef ZU_NETWORK_ZUNETEVALUATE_H
#define ZU_NETWORK_ZUNETEVALUATE_H

// Link grades shared by the network evaluation tools and ping.

// Grade of a link, from good to unusable.
typedef enum NETSTATE {
  NETFLOW = 0,
  NETCONGESTIVE = 1,
  NETTERRIBLE = 2,
  NETBLOCKED = 3
} NETSTATE;

#endif
