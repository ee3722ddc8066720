// The round-trip time to the sender, measured with echo exchanges on the
// control connection before the first train; it sets the train spacing.
#ifndef VANTOREL_RECEIVER_RTT_H_
#define VANTOREL_RECEIVER_RTT_H_

#include <cstdint>

namespace rcv {

// Ten ECHO_PROBE exchanges; the average of the last nine, in milliseconds.
// Prints the round-trip line at normal level. When the first answer is
// slow (the sender serves another receiver first), says on stderr, unless
// -q, that it is connected and waiting; with no answer within first_echo_wait_ms says on
// stderr that no vantorel sender answers and ends the run (255). A sender
// that closes the connection ends the run (control_connection_lost); an
// interrupt while it waits for the first answer ends it without goodbyes,
// later ones after the ten exchanges.
double measure_rtt();

// How long measure_rtt waits for the first answer (--wait), milliseconds.
extern int first_echo_wait_ms;

// The average round-trip time of nine exchanges of whole microseconds,
// summed in 32 bits as the line reports it.
double average_rtt_ms(const int32_t (&rtt_usec)[9]);

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_RTT_H_
