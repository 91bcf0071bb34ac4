#ifndef ZU_MESCA_VIRNET_VIRKEYS_H
#define ZU_MESCA_VIRNET_VIRKEYS_H

// Names of the tunnel's wrapper keys and commands. "%d" is the key's level.

namespace VID_IDEWORK_VIR_HH {

// Written by the device, read by the relay.
const char* const kVirSendConn = "RAZ_VIR_SEND_CONN_%d";        // int: remote index
const char* const kVirSendCommand = "RAZ_VIR_SEND_COMMAND_%d";  // text: the real command
const char* const kVirSendType = "RAZ_VIR_SEND_TYPE_%d";        // int: 0 send, 1 request, 2 reply
const char* const kVirSendMsgCat = "RAZ_VIR_SEND_MsgCat_%d";    // int: the real category
const char* const kVirSendTrans = "RAZ_VIR_SEND_Trans_%d";      // text: id of the request answered
// Written by whoever sends text data: the object only carries the text.
const char* const kVirSendMsgType = "RAZ_VIR_SEND_MsgType_%d";  // int: the real pack type (0)
const char* const kVirSendMsgData = "RAZ_VIR_SEND_MsgData_%d";  // text
// Written by the relay.
const char* const kVirMsgType = "RAZ_VIR_MsgType_%d";        // int: 0 change, 1 message
const char* const kVirRecvConn = "RAZ_VIR_RECV_CONN_%d";     // int: remote index of the sender
const char* const kVirRecvTrans = "RAZ_VIR_RECV_Trans_%d";   // text: the sender's message id

// The command of every wrapper message the device sends through a local connection.
const char* const kVirSendCommandName = "VID_IDEWORK_VIR_SEND";

enum VirSendType { kVirAsync = 0, kVirRequest = 1, kVirReply = 2 };

}  // namespace VID_IDEWORK_VIR_HH

#endif
