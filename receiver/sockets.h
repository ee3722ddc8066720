// The run's two sockets: the UDP socket the probes arrive on and the TCP
// control connection to the sender, opened together at start-up in the
// family of the sender's address.
#ifndef VANTOREL_RECEIVER_SOCKETS_H_
#define VANTOREL_RECEIVER_SOCKETS_H_

#include "receiver/sender_address.h"

namespace rcv {

// Opens sock_udp (port 48698, kernel receive timestamps on) and connects
// sock_tcp to the sender's port 48699, both of the family of the sender's
// address; with several addresses each is tried in turn until one
// connects. A failed call is reported in perror form with its label and
// ends the process with status 255 (a failed connect only at the last
// address). Notes both ends' addresses in the run record.
void open_sockets(const SenderAddresses& sender);

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_SOCKETS_H_
