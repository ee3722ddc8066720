/*
 * Turns a script and one transmission into an ordered list of timed items: datagrams,
 * announcements and endings. build_plan first settles which rules apply, then the packet size and
 * rate, then the packet order after losses and swaps. It next walks that order, letting add_events
 * insert the scripted events between packets, and last has pace() turn the list into send times.
 * All random choices draw from one Prng in a fixed sequence, so moving a draw changes every later
 * one.
 */
#include "tests/peer/plan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <span>

namespace peer {

// Smallest factor jitter scales a rate by, so a rate never turns negative.
constexpr double JITTER_FLOOR = 0.1;

// A PROB rule uses up a draw on each call, so call this once per rule and transmission and keep
// the answer. EVERY with 3 picks seq 3, 6, 9; an argument of 0 picks nothing and avoids a division
// by zero.
bool rule_selects(const Rule& rule, const Transmission& tx, Prng& prng) {
  switch (rule.select) {
    case Select::ALL:
      return true;
    case Select::SEQ:
      return tx.seq == rule.select_arg;
    case Select::TRAIN:
      return tx.order == rule.select_arg;
    case Select::ID:
      return tx.id == rule.select_arg;
    case Select::EVERY:
      return rule.select_arg != 0 && tx.seq % rule.select_arg == 0;
    case Select::PROB:
      return next_unit(prng) < rule.probability;
    case Select::LEN:
      return tx.train_len == static_cast<int32_t>(rule.select_arg);
  }
  return false;
}

// Later matches override earlier ones: the bimodal rate replaces the base rate, the train-length
// rate replaces both, and the packet-size rate wins over all. Jitter then scales whichever was
// left.
static double choose_rate(const Script& s, const Transmission& tx, int32_t size, Prng& prng) {
  double rate = s.rate_mbps;
  // Drawn for every transmission, chosen or not, so the draws of later
  // trains do not depend on the fraction.
  if (s.bimodal_fraction > 0.0 && next_unit(prng) < s.bimodal_fraction) rate = s.bimodal_rate_mbps;
  if (tx.train_len == s.len_rate_train_len) rate = s.len_rate_mbps;
  if (size == s.size_rate_bytes) rate = s.size_rate_mbps;
  // With jitter 0.1, a normal draw of -2 scales the rate by 0.8, while a draw of -10 would give 0
  // and is held at the floor of 0.1.
  if (s.jitter > 0.0) {
    // Box-Muller; 1 - u keeps the logarithm finite.
    const double u1 = 1.0 - next_unit(prng);
    const double u2 = next_unit(prng);
    const double normal = std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
    rate *= std::max(JITTER_FLOOR, 1.0 + s.jitter * normal);
  }
  return rate;
}

// Called before the packet at each position and once more after the final one, with last set.
// Rules that fall on the same position act in script order.
static void add_events(const Script& s, std::span<const bool> chosen, int32_t position, bool last,
                       const Transmission& tx, int32_t size, int64_t& clock, Plan& plan) {
  for (size_t r = 0; r < chosen.size(); ++r) {
    const Rule& rule = s.rules[r];
    if (!chosen[r] || plan.ends_run) continue;
    // A position beyond the end still fires, at the end: with 5 packets left, a rule at 9 runs in
    // the final call.
    const bool here = rule.at == position || (last && (rule.at == AT_END || rule.at > position));
    if (!here) continue;
    PlanItem item;
    item.offset_usec = clock;
    switch (rule.action) {
      case Action::INJECT:
        item.header.packet_index = static_cast<uint32_t>(rule.index);
        // Unsigned addition wraps, so a negative delta works as a subtraction: seq 5 with delta -1
        // becomes 4.
        item.header.train_seq = tx.seq + static_cast<uint32_t>(rule.seq_delta);
        item.header.train_id = tx.id + static_cast<uint32_t>(rule.id_delta);
        item.len = rule.len >= 0 ? rule.len : size;
        plan.items.push_back(item);
        break;
      case Action::SENT:
        // A transmission is announced once, however many rules pick it:
        // the first in the script decides where.
        if (plan.announced) break;
        plan.announced = true;
        item.kind = ItemKind::TRAIN_SENT;
        item.value = rule.value;
        item.await_answer = rule.await_answer;
        plan.final_train_sent = false;
        plan.items.push_back(item);
        break;
      case Action::TERMINATE:
      case Action::DROP:
        item.kind = rule.action == Action::DROP ? ItemKind::DROP : ItemKind::TERMINATE;
        plan.final_train_sent = false;
        // Skips the remaining rules here and stops the packet loop in build_plan, so this item is
        // the final one of the plan.
        plan.ends_run = true;
        plan.items.push_back(item);
        break;
      case Action::SILENCE:
        clock += static_cast<int64_t>(rule.ms) * 1000;
        break;
      case Action::LOSE:
      case Action::SWAP:
      case Action::SIZE:
        break;
    }
  }
}

// Spreads the datagrams over time as the bottleneck would: one wire time
// apart, or bursts of `burst` packets each `burst` wire times apart; noise
// stretches each gap by a random share of up to noise_spread.
static void pace(const Script& s, double rate, Prng& prng, Plan& plan) {
  int64_t shift = 0;
  double clock = 0.0;
  // Offsets on entry hold only the silences so far, so the difference between neighbours is the
  // silence between them. For 0, 0, 20000, 20000 the shift is 20000 once, at the third item.
  int64_t last_offset = 0;
  int32_t sent = 0;
  for (PlanItem& item : plan.items) {
    // Silences were written into the offsets while planning; keep them.
    shift = item.offset_usec - last_offset;
    last_offset = item.offset_usec;
    clock += static_cast<double>(shift);
    // Control items take no wire time and do not count towards a burst.
    if (item.kind != ItemKind::DATAGRAM) {
      item.offset_usec = static_cast<int64_t>(clock);
      continue;
    }
    // With a burst of 2 and a wire time of 100, datagrams leave at 0, 0, 200, 200, 400. The clock
    // stays a double, so fractions of a microsecond add up instead of being lost at each gap.
    if (sent > 0 && sent % s.burst == 0) {
      double gap = s.burst * wire_usec(item.len, rate);
      if (s.noise_spread > 0.0) gap *= 1.0 + s.noise_spread * next_unit(prng);
      clock += gap;
    }
    ++sent;
    item.offset_usec = static_cast<int64_t>(clock);
  }
}

void build_plan(const Script& s, const Transmission& tx, Prng& prng, Plan& plan) {
  plan.items.clear();
  plan.final_train_sent = true;
  plan.announced = false;
  plan.ends_run = false;
  plan.lost = 0;
  std::array<bool, MAX_RULES> chosen{};
  const size_t rules = std::min(s.rules.size(), MAX_RULES);
  int32_t size = tx.size_bytes;
  // Runs before the rate is chosen, because a SIZE rule can change the size the rate depends on.
  // If several SIZE rules are chosen, the last one wins.
  for (size_t r = 0; r < rules; ++r) {
    chosen[r] = rule_selects(s.rules[r], tx, prng);
    if (chosen[r] && s.rules[r].action == Action::SIZE) size = s.rules[r].len;
  }
  plan.rate_mbps = choose_rate(s, tx, size, prng);

  std::vector<int32_t> order;
  // A train of length n has n + 1 packets, indices 0 to n. A packet hit by several LOSE rules
  // counts as lost once.
  for (int32_t k = 0; k <= tx.train_len; ++k) {
    bool lost = false;
    for (size_t r = 0; r < rules; ++r)
      lost |= chosen[r] && s.rules[r].action == Action::LOSE && s.rules[r].index == k;
    if (lost) ++plan.lost;
    else order.push_back(k);
  }
  // Swaps look for packet indices, not positions, and act one after another: from 0 1 2 3,
  // swapping 1 gives 0 2 1 3, and then swapping 2 gives 0 3 1 2. If either packet was lost, the
  // swap does nothing.
  for (size_t r = 0; r < rules; ++r) {
    if (!chosen[r] || s.rules[r].action != Action::SWAP) continue;
    const auto a = std::find(order.begin(), order.end(), s.rules[r].index);
    const auto b = std::find(order.begin(), order.end(), s.rules[r].index + 1);
    if (a != order.end() && b != order.end()) std::iter_swap(a, b);
  }

  const std::span<const bool> picked(chosen.data(), rules);
  int64_t clock = 0;
  const int32_t count = static_cast<int32_t>(order.size());
  // Runs one step past the last packet so that events due at the end are added too, even when
  // every packet was lost.
  for (int32_t p = 0; p <= count && !plan.ends_run; ++p) {
    add_events(s, picked, p, p == count, tx, size, clock, plan);
    if (p == count || plan.ends_run) break;
    PlanItem item;
    item.header.packet_index = static_cast<uint32_t>(order[p]);
    item.header.train_seq = tx.seq;
    item.header.train_id = tx.id;
    item.len = size;
    item.offset_usec = clock;
    plan.items.push_back(item);
  }
  // Must come last: injected datagrams take up wire time like the others, so gaps can be set only
  // once the list is complete.
  pace(s, plan.rate_mbps, prng, plan);
}

}  // namespace peer
