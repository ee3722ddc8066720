// The final estimate: its banner on the log and the screen, and the ULM
// record on request.
#ifndef VANTOREL_RECEIVER_REPORT_H_
#define VANTOREL_RECEIVER_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <span>

namespace rcv {

// Prints the capacity range low..high (Mbps) as the final banner to the log
// and, unless -q, the screen; with -N appends the ULM record to ulm_file and
// closes it. Never fails: write and lookup errors change nothing.
void print_final_estimate(double low, double high);

// Writes one ULM record line for the UTC time utc plus usec microseconds
// (0..999999) to stream: DATE, HOST (NO_NAME when local_host is empty),
// PROG, LVL, the sender's name and the range low..high in Mbps with one
// decimal. Pure formatting: no clock and no lookup. Write errors are ignored.
void write_ulm_record(FILE* stream, const std::tm& utc, int64_t usec,
                      const char* local_host, const char* sender_host,
                      double low, double high);

// Copies into official (NUL-terminated, cut to fit) the official name of the
// host name (either address family); when no host is found by that name,
// the name found by address for dotted IPv4 text; when neither is found,
// name itself.
// Never fails.
void official_host_name(const char* name, std::span<char> official);

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_REPORT_H_
