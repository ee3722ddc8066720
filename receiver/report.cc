/*
 * Delivers the result of a run: the capacity range goes into run_record, then as a banner to the
 * log and, with normal_output set, to the screen, and last as one ULM line to ulm_file if there is
 * one. Banner text passes through the shared line_buffer, while the ULM line is written straight
 * to its stream. Host names are looked up only for the ULM line, after the banner calls, so a slow
 * name service does not come before them.
 */
#include "receiver/report.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "receiver/file_faults.h"
#include "receiver/output.h"
#include "receiver/run_record.h"
#include "receiver/state.h"

namespace rcv {

static constexpr const char* DASHES =
    "-------------------------------------------------";

// Overwrites the shared line_buffer, cutting text to its size, because emit_line is handed only
// the stream. The "%s" keeps a percent sign in text from being read as a format.
static void put_text(FILE* stream, const char* text) {
  snprintf(line_buffer.data(), line_buffer.size(), "%s", text);
  emit_line(stream);
}

void write_ulm_record(FILE* stream, const std::tm& utc, int64_t usec,
                      const char* local_host, const char* sender_host,
                      double low, double high) {
  if (stream == nullptr) return;
  // Month, day, hour and minute are always two digits.
  fprintf(stream, "DATE=%4d%02d%02d%02d%02d", utc.tm_year + 1900,
          utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min);
  // Whole seconds get a leading zero so the field is always two digits,
  // a point and six decimals.
  if (utc.tm_sec <= 9) fputc('0', stream);
  // A width of 1 never pads, hence the zero above: 7 s and 5 us give "0" and then "7.000005". With
  // usec at most 999999, six decimals hold the value exactly enough that 9.999999 does not round
  // up to 10.
  fprintf(stream, "%1.6f",
          static_cast<double>(utc.tm_sec) + static_cast<double>(usec) / 1e6);
  if (local_host[0] == '\0') {
    fputs(" HOST=NO_NAME", stream);
  } else {
    fprintf(stream, " HOST=%s", local_host);
  }
  fputs(" PROG=vantorel", stream);
  fputs(" LVL=Usage", stream);
  fprintf(stream, " VANTOREL.SNDR=%s", sender_host);
  fprintf(stream, " VANTOREL.CAPL=%.1fMbps", low);
  fprintf(stream, " VANTOREL.CAPH=%.1fMbps\n", high);
  // The stream's error flag keeps the failure of any piece above.
  const bool flushed = fflush(stream) == 0;
  // The flush has to come before this check, since buffered text may fail only when it is really
  // written out, on a full disk for instance.
  check_write(stream, flushed && ferror(stream) == 0);
}

static void copy_name(const char* name, std::span<char> official) {
  if (official.empty()) return;
  snprintf(official.data(), official.size(), "%s", name);
}

// Tries a forward lookup first and a reverse lookup of dotted IPv4 text only when that fails. The
// input is copied before either, so a failed lookup can simply return and leave name as the
// result.
void official_host_name(const char* name, std::span<char> official) {
  copy_name(name, official);
  // For the local host an empty result later becomes HOST=NO_NAME.
  if (name[0] == '\0') return;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) == 0) {
    if (found != nullptr && found->ai_canonname != nullptr) {
      copy_name(found->ai_canonname, official);
    }
    freeaddrinfo(found);
    return;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (inet_pton(AF_INET, name, &address.sin_addr) != 1) return;
  std::array<char, NI_MAXHOST> host{};
  // NI_NAMEREQD makes the call fail when the address has no name, instead of returning the numeric
  // text.
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address,
                  host.data(), host.size(), nullptr, 0, NI_NAMEREQD) == 0) {
    copy_name(host.data(), official);
  }
}

// Reads the clock and looks both hosts up only now, so a run without -N
// never waits on a name service.
static void append_ulm_record(FILE* stream, double low, double high) {
  timeval now{};
  gettimeofday(&now, nullptr);
  const time_t seconds = now.tv_sec;
  std::tm utc{};
  gmtime_r(&seconds, &utc);

  std::array<char, NAME_BYTES> local_name{};
  // The last byte is held back and stays zero, because gethostname need not terminate a name that
  // it cuts.
  if (gethostname(local_name.data(), local_name.size() - 1) != 0) {
    local_name[0] = '\0';
  }
  std::array<char, NI_MAXHOST> local_official{};
  official_host_name(local_name.data(), local_official);
  std::array<char, NI_MAXHOST> sender_official{};
  official_host_name(sender_name.data(), sender_official);

  write_ulm_record(stream, utc, now.tv_usec, local_official.data(),
                   sender_official.data(), low, high);
}

void print_final_estimate(double low, double high) {
  run_record.low_mbps = low;
  run_record.high_mbps = high;
  char banner_top[64];
  snprintf(banner_top, sizeof banner_top, "\n\n%s\n", DASHES);
  put_text(log_file, banner_top);
  put_text(log_file, "Final capacity estimate : ");
  print_rate(log_file, low);
  put_text(log_file, " to ");
  print_rate(log_file, high);
  put_text(log_file, "\n");
  char banner_bottom[64];
  snprintf(banner_bottom, sizeof banner_bottom, "%s\n\n", DASHES);
  put_text(log_file, banner_bottom);

  if (normal_output) {
    char screen_top[96];
    snprintf(screen_top, sizeof screen_top,
             "%s\nFinal capacity estimate : ", DASHES);
    put_text(screen, screen_top);
    print_rate(screen, low);
    put_text(screen, " to ");
    print_rate(screen, high);
    char screen_bottom[64];
    snprintf(screen_bottom, sizeof screen_bottom, " \n%s\n", DASHES);
    put_text(screen, screen_bottom);
  }

  if (ulm_file != nullptr) {
    append_ulm_record(ulm_file, low, high);
    close_checked(ulm_file);
    // Clearing the pointer keeps a later call from writing to the closed stream or closing it
    // twice.
    ulm_file = nullptr;
  }
}

}  // namespace rcv
