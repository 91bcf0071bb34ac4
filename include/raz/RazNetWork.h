#ifndef ZU_RAZ_RAZNETWORK_H
#define ZU_RAZ_RAZNETWORK_H

// Records the device SDK's networks exchange with applications: connection handles,
// connection and network addresses, the transfer data of a received message and the
// command callbacks.

#include "os/ZuErr.h"
#include "raz/RazNetMsg.h"

// A connection of one of the SDK's networks; -1 = none. Handles of plain networks stay
// below 65,536 and are never sent to a peer.
typedef struct tagRAZConnHndl {
  int number;
} tagRAZConnHndl;

// What a network is: a client keeps one connection to a peer, a server accepts connections.
typedef enum tagRAZConnType {
  TYPE_CLIENT = 0,
  TYPE_SERVER = 1
} __ConnType;

typedef tagNetDataType __NetDataType;

// One connection. A server's connection: szSrcIp = the peer, szDstIp = the network's own
// configured address; a client's connection: szDstIp = the peer, szSrcIp = "0.0.0.0".
typedef struct tagRAZConnInfo {
  __ConnType emType;
  int nPort;  // the network's configured port
  char szSrcIp[20];
  char szDstIp[20];
  unsigned sockConn;
} __ConnInfo;

// One network: its type, configured port and address, and service type.
typedef struct _tagVID_IdeWorkAddr {
  __ConnType enType;
  int port;
  char szIP[16];
  char szServiceType[40];
} VID_IdeWorkAddr;

// The id of a received message, valid during the callback; a reply carries it back.
// NULL for the connection notices.
typedef struct tagNetTransferData {
  const char* szMsgID;
} tagNetTransferData;

// Pseudo-commands delivered when a connection is added or removed (no data, type 3).
#define RAZ_EVENT_COMMAND_ADDCONN "RAZ_EVENT_COMMAND_ADDCONN"
#define RAZ_EVENT_COMMAND_DELCONN "RAZ_EVENT_COMMAND_DELCONN"

// A registered command callback. data belongs to the message and is valid only during the
// call: a text for pack type 0, an HCommonObj for pack types 1 and 2, NULL (type 3) for the
// connection notices. The result is not used.
typedef ZuErr (*CommandCB)(const char* command, void* data, tagNetDataType dataType,
                           tagNetTransferData transfer, tagRAZConnHndl connection,
                           void* userData);
// Sees every command before the registered callbacks; any result but 39 (not processed)
// ends the dispatch.
typedef ZuErr (*CommandForwardCB)(const char* command, void* data, tagNetDataType dataType,
                                  tagNetTransferData transfer, tagRAZConnHndl connection,
                                  void* userData, MsgCategoray category);

#endif
