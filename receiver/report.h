// The final estimate: its banner on the log and the screen, and the ULM
// record on request.
#ifndef VANTOREL_RECEIVER_REPORT_H_
#define VANTOREL_RECEIVER_REPORT_H_

#include <cstddef>
#include <cstdint>

namespace rcv {

// Prints the capacity range low..high (Mbps) as the final banner to the log
// and, unless -q, the screen; with -N appends the ULM record to ulm_file and
// closes it. Never fails: write and lookup errors change nothing.
void print_final_estimate(double low, double high);

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_REPORT_H_
