// Rates and ranges as the picture prints them: with the decimals the run's
// capacity resolution needs, but never more than the log kept.
#ifndef VANTOREL_PLOT_RANGE_TEXT_H_
#define VANTOREL_PLOT_RANGE_TEXT_H_

#include <string>

namespace plot {

// Decimals that tell apart rates one resolution_mbps apart: none from
// 1 Mbps up, one from 0.1, two from 0.01, at most three (1 kbps). None for
// a resolution that is not positive and finite.
int decimals_for_resolution(double resolution_mbps);

// Decimals of a rate as the receiver's log prints it: whole kbps below
// 1 Mbps (three decimals in Mbps), one decimal below 15 Mbps, none above.
int printed_decimals(double rate_mbps);

// The range low..high in Mbps, "99.4 to 99.8 Mbps", each end with the
// decimals the resolution needs, as far as the log kept them. When both
// ends print as the same figure, the range is "about" it, with its width
// when the resolution is known: "about 100 Mbps (a 0.115 Mbps wide range,
// rounded in the log)".
std::string range_text(double low_mbps, double high_mbps,
                       double resolution_mbps);

}  // namespace plot

#endif  // VANTOREL_PLOT_RANGE_TEXT_H_
