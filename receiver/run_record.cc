/*
 * Keeps one global record of the run, filled in as the run goes, and writes it as a JSON object
 * when the process ends. open_run_record picks the destination and arms an exit handler;
 * write_run_record then renders and writes the text. For an end inside a signal handler,
 * prepare_signal_records renders the texts ahead into static buffers, and write_prepared_record
 * sends the matching one straight to the descriptor. Both writers test and set record_written, so
 * whichever starts first keeps the other from adding a second record.
 */
#include "receiver/run_record.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <nlohmann/json.hpp>

#include "common/failure.h"
#include "common/protocol.h"
#include "common/version.h"
#include "receiver/output.h"
#include "receiver/plan.h"
#include "receiver/output_files.h"
#include "receiver/preliminary.h"
#include "receiver/state.h"

namespace rcv {

RunRecord run_record;

// Where the record goes, and whether it has been written.
static FILE* record_file = nullptr;
static bool record_to_stdout = false;
// Read by a signal handler too.
static volatile sig_atomic_t record_written = 0;
// A copy of the destination, so that a write failure at exit can still name the file. The file
// itself is opened by the full destination text.
static std::array<char, NAME_BYTES> record_name{};
static int record_fd = -1;  // record_file's, for a signal handler

// A failure to write the record now is reported; the status is already
// that of a failed run.
static void write_on_exit() { write_run_record(255); }

void open_run_record(const char* destination) {
  // Set before the early return, so the start time is noted even when no record is wanted.
  gettimeofday(&run_record.start, nullptr);
  if (destination == nullptr || destination[0] == '\0') return;
  if (strcmp(destination, "-") == 0) {
    record_to_stdout = true;
  } else {
    snprintf(record_name.data(), record_name.size(), "%s", destination);
    record_file = open_output_file(destination, false, true, "JSON file");
    // Looked up now, because the signal handler writes to the bare descriptor and must stay out of
    // stdio.
    record_fd = fileno(record_file);
    // The names were compared before the log was opened; this catches two
    // names of one file that did not exist then.
    if (same_output_file(record_file, log_file) ||
        same_output_file(record_file, ulm_file)) {
      proto::fail_with(
          "vantorel_rcv: the JSON file '%s' is also the log or ULM file: "
          "name another file\n",
          destination);
    }
  }
  // Reached only with a destination. An ending that has already called write_run_record with its
  // own status, as say_no_answer does, turns this handler into a no-op; 255 is for exits that did
  // not.
  atexit(write_on_exit);
}

void record_order(uint32_t word) {
  const int32_t value = proto::ctrl_value(word);
  switch (proto::ctrl_code(word)) {
    case proto::SET_TRAIN_LEN:
      run_record.train_len = value;
      break;
    case proto::SET_PACKET_SIZE:
      run_record.packet_size = value;
      break;
    default:
      break;
  }
}

void record_transmission() {
  // A negative setting would take bytes off the total.
  if (run_record.train_len < 0 || run_record.packet_size < 0) return;
  // Counts one packet more than the train length, headers included: length 48 with 1472-byte
  // packets and 28 header bytes adds 49 * 1500 = 73500 bytes. The cast comes first so that the
  // product is formed in 64 bits.
  run_record.probe_bytes +=
      static_cast<int64_t>(run_record.train_len + 1) *
      (run_record.packet_size + run_record.header_bytes);
}

void record_failure(const char* reason) {
  // The first reason stays, so a stage's precise cause is not replaced by the general one
  // write_run_record offers later. Text too long for the array is cut by snprintf.
  if (run_record.reason[0] != '\0') return;
  snprintf(run_record.reason.data(), run_record.reason.size(), "%s", reason);
}

// Keeps the pointer, not a copy: the text must still exist when the exit handler runs.
void record_stage(const char* stage) { run_record.stage = stage; }

bool quick_estimate_is_lower_bound(Method method, double cov) {
  // A NaN noise figure says nothing either way, so it is no note.
  return method == Method::QUICK_REQUESTED && cov >= QUICK_TERMINATION_COV;
}

// The switch has no default label, so a compiler can warn of a Method added without a name. The
// return after it covers values outside the enumeration.
static const char* method_name(Method method) {
  switch (method) {
    case Method::NONE:
      return nullptr;
    case Method::QUICK_REQUESTED:
      return "quick_termination_requested";
    case Method::QUICK_LOW_NOISE:
      return "quick_termination_low_noise";
    case Method::PHASE_ONE_MODE:
      return "phase_one_mode";
    case Method::ADR_MODE:
      return "adr_mode";
    case Method::ADR_LOWER_BOUND:
      return "adr_lower_bound";
    case Method::COALESCENCE_TEST:
      return "coalescence_test";
  }
  return nullptr;
}

// gmtime_r counts years from 1900 and months from 0, hence the two additions. Second 0 with 5000
// microseconds gives 1970-01-01T00:00:00.005000Z.
static std::string utc_text(const timeval& t) {
  std::tm utc{};
  const time_t seconds = t.tv_sec;
  gmtime_r(&seconds, &utc);
  char text[48];
  snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ",
           utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
           utc.tm_min, utc.tm_sec, static_cast<long>(t.tv_usec));
  return text;
}

// Not a number (not measured in this run) is written as null.
static nlohmann::ordered_json number(double value) {
  // Infinities become null too, as JSON has no number for them.
  if (std::isfinite(value)) return value;
  return nullptr;
}

static nlohmann::ordered_json text_or_null(const char* text) {
  if (text == nullptr || text[0] == '\0') return nullptr;
  return text;
}

// The figures an interrupted run keeps, apart from those of an estimate so
// that no script takes them for one.
static nlohmann::ordered_json partial_json(const PartialResults& partial) {
  nlohmann::ordered_json j;
  j["stage"] = partial_stage_key(partial.stage);
  j["stage_rates"] = partial.stage_rates;
  j["stage_trains_planned"] = partial.stage_planned;
  j["resolution_mbps"] = number(partial.resolution_mbps);
  j["mean_mbps"] = number(partial.mean_mbps);
  j["coefficient_of_variation"] = number(partial.cov);
  j["phase_one_completed"] = partial.phase_one_completed;
  j["phase_one_aborted"] = partial.phase_one_aborted;
  // Made an array explicitly: a default-constructed value would print as null, not [], when there
  // are no modes.
  nlohmann::ordered_json modes = nlohmann::ordered_json::array();
  for (const PartialMode& m : partial.phase_one_modes) {
    modes.push_back({{"low_mbps", number(m.low_mbps)},
                     {"high_mbps", number(m.high_mbps)},
                     {"count", m.count}});
  }
  j["phase_one_modes"] = modes;
  j["adr_mbps"] = number(partial.adr_mbps);
  j["adr_trains"] = partial.adr_trains;
  return j;
}

std::string run_record_json(const RunRecord& record, const char* sender_text,
                            int exit_status, double duration_sec) {
  nlohmann::ordered_json j;
  // Both conditions are needed: status 0 with Method::NONE is reported as failed, and so is a
  // method noted before a run that then ended with another status, unless that status is one of
  // the three below.
  const bool estimate = exit_status == 0 && record.method != Method::NONE;
  // 128 plus the signal number: SIGHUP 1, SIGINT 2 and SIGTERM 15.
  const bool interrupted =
      exit_status == 129 || exit_status == 130 || exit_status == 143;
  j["status"] = estimate ? "estimate" : interrupted ? "interrupted" : "failed";
  j["exit_status"] = exit_status;
  j["version"] = proto::VERSION;
  j["sender"] = {{"name", text_or_null(sender_text)},
                 {"address", text_or_null(record.sender_address.data())}};
  j["receiver"] = {{"address", text_or_null(record.local_address.data())}};
  j["tcp_port"] = proto::CONTROL_PORT;
  j["udp_port"] = proto::PROBE_PORT;
  // Known once the control connection stands.
  if (record.sender_address[0] != '\0') {
    j["sender_is_local"] = record.sender_is_local;
  } else {
    j["sender_is_local"] = nullptr;
  }
  j["start_time"] = utc_text(record.start);
  // The end stays zero until a writer stamps it, so a record rendered before that shows null.
  if (record.end.tv_sec != 0 || record.end.tv_usec != 0) {
    j["end_time"] = utc_text(record.end);
  } else {
    j["end_time"] = nullptr;
  }
  j["duration_s"] = number(duration_sec);
  // A run that printed its estimate went through every stage it needed.
  j["stage_reached"] =
      estimate && std::isfinite(record.low_mbps) ? "done" : record.stage;
  j["method"] = estimate ? text_or_null(method_name(record.method)) : nullptr;
  const bool lower_bound =
      estimate && (record.method == Method::ADR_LOWER_BOUND ||
                   quick_estimate_is_lower_bound(record.method, record.cov));
  j["lower_bound"] = lower_bound;
  j["low_mbps"] = estimate ? number(record.low_mbps) : nullptr;
  j["high_mbps"] = estimate ? number(record.high_mbps) : nullptr;
  // Unlike the two bounds above, these figures do not depend on the status: a failed run still
  // shows what it had measured.
  j["resolution_mbps"] = number(record.resolution_mbps);
  j["coefficient_of_variation"] = number(record.cov);
  j["adr_mbps"] = number(record.adr_mbps);
  j["rtt_ms"] = number(record.rtt_ms);
  if (record.probe_packet_bytes > 0) {
    j["probe_packet_bytes"] = record.probe_packet_bytes;
  } else {
    j["probe_packet_bytes"] = nullptr;
  }
  j["probe_bytes"] = record.probe_bytes;
  j["trains"] = {{"calibration", record.plan_trains[0]},
                 {"preliminary", record.plan_trains[1]},
                 {"phase_one", record.plan_trains[2]},
                 {"phase_two", record.plan_trains[3]}};
  j["average_load_percent"] =
      number(average_load_percent(static_cast<double>(record.probe_bytes),
                                  duration_sec, record.capacity_low_mbps));
  // The key is present even without a time budget, so a reader finds null and not a gap.
  j["plan"] = nullptr;
  if (record.time_budget_s > 0.0) {
    nlohmann::ordered_json shortened = nlohmann::ordered_json::array();
    if (record.shortened_phase_one) shortened.push_back("phase_one");
    if (record.shortened_phase_two) shortened.push_back("phase_two");
    // The estimate comes from Phase I only as one of its modes; every
    // other full-run estimate rests on Phase II.
    const bool from_shortened =
        record.method == Method::PHASE_ONE_MODE
            ? record.shortened_phase_one
            : (record.method == Method::ADR_MODE ||
               record.method == Method::ADR_LOWER_BOUND) &&
                  record.shortened_phase_two;
    j["plan"] = {
        {"time_budget_s", number(record.time_budget_s)},
        {"max_load_percent", number(record.max_load_percent)},
        {"capacity_low_mbps", number(record.capacity_low_mbps)},
        {"pause_ms",
         {{"calibration", record.plan_pause_ms[0]},
          {"preliminary", record.plan_pause_ms[1]},
          {"phase_one", record.plan_pause_ms[2]},
          {"phase_two", record.plan_pause_ms[3]}}},
        {"time_planned_s", number(record.planned_s)},
        {"time_taken_s", number(duration_sec)},
        {"sender_pauses_whole_seconds", record.sender_sleeps},
        {"shortened_stages", shortened},
        {"estimate_from_shortened_stage", estimate && from_shortened}};
  }
  // Here the key itself is left out of an estimate's record, as is "partial" below; a reader has
  // to test for both.
  if (!estimate) {
    j["reason"] = text_or_null(record.reason.data());
  }
  if (!estimate && record.partial.stage != PartialStage::NONE) {
    j["partial"] = partial_json(record.partial);
  }
  // Host names are not checked for UTF-8 anywhere; a stray byte must not
  // cost the record.
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
         "\n";
}

bool write_run_record(int exit_status) {
  if (record_written != 0) return true;
  if (record_file == nullptr && !record_to_stdout) return true;
  // Set before rendering, so a signal handler that runs from here on leaves the output to this
  // call.
  record_written = 1;
  // A reference: filling it also sets the end time that the JSON shows.
  timeval& now = run_record.end;
  gettimeofday(&now, nullptr);
  // The microsecond part may be negative and still come out right: from 10.9 s to 12.1 s it is 2 -
  // 0.8 = 1.2.
  const double duration =
      static_cast<double>(now.tv_sec - run_record.start.tv_sec) +
      static_cast<double>(now.tv_usec - run_record.start.tv_usec) / 1e6;
  if (exit_status != 0) {
    // The failing stage's last line says why; trimmed of its indent.
    const char* last = last_log_line();
    // Skips the leading blanks and arrow: a line "\t--> text" becomes "text". It serves only if no
    // reason was noted earlier.
    last += strspn(last, " \t>-");
    record_failure(last[0] != '\0' ? last : "the run ended on an error");
  }
  const std::string text = run_record_json(
      run_record, sender_name.data(), exit_status, duration);
  FILE* out = record_to_stdout ? stdout : record_file;
  // Every step is checked: a record that did not reach its file must not
  // let the run pass for one that left it.
  bool ok = fputs(text.c_str(), out) != EOF;
  // The call stands left of && so that it runs even after a failed step; the other order would
  // skip it.
  ok = fflush(out) == 0 && ok;
  ok = ferror(out) == 0 && ok;
  int error = ok ? 0 : (errno != 0 ? errno : EIO);
  if (record_file != nullptr) {
    // Cleared so that an old value is not reported as the cause of a failed close.
    errno = 0;
    if (fclose(record_file) != 0 && ok) {
      ok = false;
      error = errno != 0 ? errno : EIO;
    }
    // The descriptor number is no longer ours once closed, and the system may reuse it, so neither
    // variable may keep it.
    record_file = nullptr;
    record_fd = -1;
  }
  if (ok) return true;
  if (record_to_stdout) {
    fprintf(stderr,
            "vantorel_rcv: cannot write the JSON record to standard output: "
            "%s\n",
            strerror(error));
  } else {
    fprintf(stderr, "vantorel_rcv: cannot write JSON file '%s': %s\n",
            record_name.data(), strerror(error));
  }
  return false;
}

// The records a second signal leaves, rendered ahead by the main thread:
// the handler that ends the process at once may not allocate. Two sets,
// so that the handler never reads the one being rendered.
constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t PREPARED_BYTES = 8192;
// One text per entry of ENDING_SIGNALS, at the same index. The texts carry no terminating zero, so
// length tells how much to write.
struct PreparedRecords {
  std::array<std::array<char, PREPARED_BYTES>, 3> text{};
  std::array<size_t, 3> length{};
};
static std::array<PreparedRecords, 2> prepared;
// Index of the set the handler may read; -1 until the first one is complete.
static volatile sig_atomic_t prepared_ready = -1;

void prepare_signal_records() {
  if (record_written != 0) return;
  if (record_file == nullptr && !record_to_stdout) return;
  // Picks the set not on offer: -1 gives 0, 0 gives 1, 1 gives 0.
  const int next = prepared_ready == 0 ? 1 : 0;
  timeval now{};
  gettimeofday(&now, nullptr);
  const double duration =
      static_cast<double>(now.tv_sec - run_record.start.tv_sec) +
      static_cast<double>(now.tv_usec - run_record.start.tv_usec) / 1e6;
  for (size_t k = 0; k < std::size(ENDING_SIGNALS); ++k) {
    // Works on a copy: an "interrupted by" reason put in run_record itself would stay there and
    // block the true reason of a later failure.
    RunRecord ended = run_record;
    ended.end = now;
    if (ended.reason[0] == '\0') {
      const int signal_number = ENDING_SIGNALS[k];
      snprintf(ended.reason.data(), ended.reason.size(), "interrupted by %s",
               signal_number == SIGTERM  ? "SIGTERM"
               : signal_number == SIGHUP ? "SIGHUP"
                                         : "SIGINT");
    }
    const std::string text = run_record_json(
        ended, sender_name.data(), 128 + ENDING_SIGNALS[k], duration);
    // Keeps the copy within the fixed buffer.
    const size_t length = std::min(text.size(), PREPARED_BYTES);
    memcpy(prepared[next].text[k].data(), text.data(), length);
    prepared[next].length[k] = length;
  }
  // Switched last, when all three texts and lengths are in place; a signal during the loop still
  // finds the earlier set whole.
  prepared_ready = next;
}

void write_prepared_record(int signal_number) {
  if (record_written != 0 || prepared_ready < 0) return;
  const int fd = record_to_stdout ? STDOUT_FILENO : record_fd;
  if (fd < 0) return;
  const PreparedRecords& ready = prepared[prepared_ready];
  for (size_t k = 0; k < std::size(ENDING_SIGNALS); ++k) {
    if (ENDING_SIGNALS[k] != signal_number) continue;
    // Set before the first byte, so that write_run_record cannot add its own text to a record
    // begun here.
    record_written = 1;
    size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    while (done < ready.length[k]) {
      const ssize_t n = write(fd, ready.text[k].data() + done,
                              ready.length[k] - done);
      if (n <= 0) return;  // nobody is left to tell
      done += static_cast<size_t>(n);
    }
  }
}

}  // namespace rcv
