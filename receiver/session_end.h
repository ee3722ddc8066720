// The end of a session, one whole run of the receiver: the goodbyes to the
// sender, the closing of the log and the sockets, the JSON record and the
// exit status, whether the run ends with an estimate, a failure or a lost
// control connection.
#ifndef VANTOREL_RECEIVER_SESSION_END_H_
#define VANTOREL_RECEIVER_SESSION_END_H_

namespace rcv {

// Ends the run: CONTINUE_ROUND and TERMINATE to the sender, closes the log
// and both sockets, writes the JSON record if one was asked for, exits with
// status (0 after a final estimate, -1 after a failure).
[[noreturn]] void terminate_session(int status);

// CONTINUE_ROUND and TERMINATE, the sender's signal that the run is over.
void send_goodbyes();

// Erases the progress line, closes the log and both sockets (taking what
// the sender still had to say first, so that the close does not reset the
// connection under the goodbyes).
void close_session_files();

// The text that says in words how the control connection was lost, for
// the errno of the failed read (0: the sender closed it).
const char* lost_connection_text(int error);

// The control connection is gone (error as for lost_connection_text): one
// line on stderr and in the log, no goodbyes (nobody would read them), the
// JSON record, status 255.
[[noreturn]] void control_connection_lost(int error);

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_SESSION_END_H_
