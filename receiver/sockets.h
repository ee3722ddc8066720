// The run's two sockets: the UDP socket the probes arrive on and the TCP
// control connection to the sender, opened together at start-up in the
// family of the sender's address.
#ifndef VANTOREL_RECEIVER_SOCKETS_H_
#define VANTOREL_RECEIVER_SOCKETS_H_

#include <span>

#include "receiver/sender_address.h"

namespace rcv {

// Opens sock_udp (port 48698, kernel receive timestamps on) and connects
// sock_tcp to the sender's port 48699, both of the family of the sender's
// address; with several addresses each is tried in turn until one
// connects. A failed call is reported in perror form with its label and
// ends the process with status 255 (a failed connect only at the last
// address). Notes both ends' addresses in the run record.
// A sender that is this host (loopback or a local address) is noted in
// the run record and said once on stderr.
void open_sockets(const SenderAddresses& sender);

// What a failed call of this errno says about this host itself (no
// address, route or support of the family; v6: the family is IPv6), or
// null when the failure is not a local one.
const char* local_family_advice(int error, bool v6);

// What to do about a failed connect to the sender: local_family_advice,
// else a hint for a refused, timed-out or unreachable connect; null when
// there is none.
const char* connect_advice(int error, bool v6);

// "cannot connect to NAME port 48699: <error text> (<advice>)" into text,
// " at ADDRESS" after NAME when the name is not that address's text, the
// parenthesis only when there is advice.
void format_connect_failure(const char* name, const char* address, int error,
                            bool v6, std::span<char> text);

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_SOCKETS_H_
