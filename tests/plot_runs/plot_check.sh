# Checks of the run plotter on the log a whole-run scenario has just
# written. Sourced by the scenarios' lib.sh after fail() is defined; $plot
# names the built plotter (empty: the checks are skipped with a message).
# What the picture must show is counted from the log itself, so every check
# ties a mark of the SVG to the lines of the run it came from.

# Rates in the log are "N Mbps" or "N kbps"; the plot is in Mbps.
PLOT_AWK_RATES='
  function mbps(v, unit) { return unit == "kbps" ? v / 1000 : v }
  function finite(v) { return v ~ /^-?[0-9]+(\.[0-9]+)?$/ }'

# The values of one attribute of every element of one class, one a line.
# The plotter writes each mark on a line of its own with class first.
svg_attr() {
  grep -o "<[a-z]* class=\"$1\"[^>]*>" run.svg | sed -n "s/.* $2=\"\([^\"]*\)\".*/\1/p"
}

# The same within one panel.
svg_panel_attr() {
  awk -v id="$1" '
    /<g class="panel"/ { inside = index($0, "id=\"" id "\"") > 0 }
    /^<\/g>/ { inside = 0 }
    inside { print }' run.svg |
    grep -o "<[a-z]* class=\"$2\"[^>]*>" | sed -n "s/.* $3=\"\([^\"]*\)\".*/\1/p"
}

svg_count() {
  grep -c "<[a-z]* class=\"$1\"" run.svg
}

# The sum of the bar counts of one panel, and of the rates it counts
# beyond the ends of its axis: every rate of the panel.
svg_bar_sum() {
  awk -v id="$1" '
    /<g class="panel"/ { inside = index($0, "id=\"" id "\"") > 0 }
    /^<\/g>/ { inside = 0 }
    inside && /class="(bar|outliers)"/ {
      match($0, /data-count="[0-9]+"/)
      n += substr($0, RSTART + 12, RLENGTH - 13)
    }
    END { print n + 0 }' run.svg
}

# Bells of one panel that share a row although their ranges meet, as
# "low-high" pairs; none when each bell is drawn apart.
svg_bells_sharing_a_row() {
  awk -v id="$1" '
    /<g class="panel"/ { inside = index($0, "id=\"" id "\"") > 0 }
    /^<\/g>/ { inside = 0 }
    inside && /class="bell"/ {
      match($0, /data-low="[^"]*"/); lo[n] = substr($0, RSTART + 10, RLENGTH - 11) + 0
      match($0, /data-high="[^"]*"/); hi[n] = substr($0, RSTART + 11, RLENGTH - 12) + 0
      match($0, /data-row="[0-9]+"/); row[n] = substr($0, RSTART + 10, RLENGTH - 11)
      n++
    }
    END {
      for (i = 0; i < n; i++) for (j = i + 1; j < n; j++)
        if (row[i] == row[j] && lo[i] <= hi[j] && lo[j] <= hi[i])
          print lo[i] "-" hi[i], lo[j] "-" hi[j]
    }' run.svg
}

# Whether two rates in Mbps agree to the plotter's six digits.
same_rate() {
  awk -v a="$1" -v b="$2" 'BEGIN {
        d = a - b; if (d < 0) d = -d; m = a < 0 ? -a : a;
        exit d <= m * 1e-5 + 1e-9 ? 0 : 1 }'
}

# Whether a rate lies in a range, both ends included (six digits).
rate_within() {
  awk -v r="$1" -v lo="$2" -v hi="$3" 'BEGIN {
        e = (hi < 0 ? -hi : hi) * 1e-5 + 1e-9; exit r >= lo - e && r <= hi + e ? 0 : 1 }'
}

# The rates the plot must draw in each panel, counted in rcv.log: accepted
# measurements with a finite rate.
log_rates() {
  case $1 in
    phase1)
      grep $'^\tMeasurement-[0-9 ]*:' rcv.log | grep -v ' (ignored)$' |
        awk -F': *' "$PLOT_AWK_RATES"'{ split($2, f, " "); if (finite(f[1])) n++ } END { print n + 0 }' ;;
    phase2)
      grep $'^\tMeasurement- *[0-9]* out of ' rcv.log | grep -v ' (ignored)$' |
        awk -F'of [0-9]*: *' "$PLOT_AWK_RATES"'{ split($2, f, " "); if (finite(f[1])) n++ } END { print n + 0 }' ;;
    preliminary)
      awk "$PLOT_AWK_RATES"'/^  Train length: / {
            for (i = 5; i <= NF; i++) if ($i ~ /^[kM]bps$/ && finite($(i - 1))) n++ }
          END { print n + 0 }' rcv.log ;;
    coalescence)
      awk "$PLOT_AWK_RATES"'/^Test with Interrupt Coalesence/ { on = 1; next }
          on && /^\t/ && NF == 2 && $2 ~ /^[kM]bps$/ && finite($1) { n++ }
          END { print n + 0 }' rcv.log ;;
  esac
}

# The final estimate of the log, in Mbps: "low high".
log_final_mbps() {
  awk "$PLOT_AWK_RATES"'/^Final capacity estimate : / { print mbps($5, $6), mbps($8, $9) }' rcv.log
}

log_adr_mbps() {
  awk "$PLOT_AWK_RATES"'/^--> Asymptotic Dispersion Rate \(ADR\) estimate:/ { print mbps($7, $8) }' rcv.log
}

# Modes the receiver kept: a mode followed by the kurtosis warning is not.
log_mode_count() {
  echo $(($(grep -c $'^\t\\* Mode:' rcv.log) - $(grep -c '^Warning!!! bell_kurtosis == -99999' rcv.log)))
}

# Runs the plotter on rcv.log and checks the picture of a run that ended as
# ending (the plotter's name for it) with the panels given by id, blank-
# separated: the marks agree with the log. Returns 1 (no check done) when
# there is no plotter.
expect_plot() {
  local ending=$1 panels=$2
  if [ -z "$plot" ]; then
    echo "plot checks skipped: no plotter given" >&2
    return 1
  fi
  "$plot" -o run.svg rcv.log 2>plot.err
  local status=$?
  [ "$status" -eq 0 ] || fail "plotter exit status $status: $(cat plot.err)"
  [ -s plot.err ] && fail "plotter wrote on stderr: $(cat plot.err)"
  if command -v xmllint >/dev/null; then
    xmllint --noout run.svg 2>xmllint.err || fail "the SVG is not well-formed: $(head -n 5 xmllint.err)"
  else
    echo "xmllint not found: well-formedness of the SVG not checked" >&2
  fi
  # A strip around the estimate repeats marks of the Phase I panel above
  # it; the checks below count each mark once, on the panels proper.
  mv run.svg run.full.svg
  awk '/<g class="panel" id="phase1-zoom"/ { skip = 1 }
       skip && /^<\/g>/ { skip = 0; next }
       !skip' run.full.svg >run.svg
  [ "$(svg_attr estimate-text data-ending)" = "$ending" ] ||
    fail "plot ending '$(svg_attr estimate-text data-ending)', expected '$ending'"
  local got
  got=$(svg_attr panel id | paste -sd' ')
  [ "$got" = "$panels" ] || fail "plot panels '$got', expected '$panels'"

  # The estimate, in the header and as a band on every panel, is the log's.
  local final low high n_panels
  final=$(log_final_mbps)
  [ -n "$final" ] || fail "no final estimate in rcv.log"
  set -- $final
  low=$1 high=$2
  n_panels=$(wc -w <<<"$panels")
  [ "$(svg_count estimate)" -eq "$n_panels" ] || fail "not one estimate band per panel"
  local v
  for v in $(svg_attr estimate-text data-low) $(svg_attr estimate data-low); do
    same_rate "$v" "$low" || fail "plot estimate low $v, the log's $low"
  done
  for v in $(svg_attr estimate-text data-high) $(svg_attr estimate data-high); do
    same_rate "$v" "$high" || fail "plot estimate high $v, the log's $high"
  done

  # Every kept rate of the log is in a bar of its panel or counted beyond
  # the end of its axis; every bell that meets another has a row of its own.
  local p want
  for p in $panels; do
    want=$(log_rates "$p")
    got=$(svg_bar_sum "$p")
    [ "$got" -eq "$want" ] || fail "panel $p: bars and strays hold $got rates, the log $want"
    got=$(svg_bells_sharing_a_row "$p")
    [ -z "$got" ] || fail "panel $p: bells drawn as one bracket: $got"
  done
  # Modes with their bells, and the ADR on each panel, where the log has them.
  want=$(log_mode_count)
  [ "$(svg_count mode)" -eq "$want" ] || fail "plot has $(svg_count mode) modes, the log $want"
  [ "$(svg_count bell)" -eq "$want" ] || fail "plot has $(svg_count bell) bells, the log $want"
  local adr
  adr=$(log_adr_mbps)
  if [ -n "$adr" ]; then
    [ "$(svg_count adr)" -eq "$n_panels" ] || fail "not one ADR line per panel"
    for v in $(svg_attr adr data-rate); do
      same_rate "$v" "$adr" || fail "plot ADR $v, the log's $adr"
    done
  else
    [ "$(svg_count adr)" -eq 0 ] || fail "an ADR line without an ADR in the log"
  fi

  # The legend names what is drawn and nothing else.
  local legend
  legend=$(svg_attr legend-item data-item | paste -sd'|')
  legend_has() { [[ "|$legend|" == *"|$1|"* ]]; }
  legend_has "final estimate" || fail "legend '$legend' lacks the final estimate"
  [ "$(svg_count bar)" -gt 0 ] && ! legend_has measurements &&
    fail "legend '$legend' lacks the measurements"
  if [ "$(svg_count mode)" -gt 0 ]; then
    legend_has mode || fail "legend '$legend' lacks the modes"
  else
    legend_has mode && fail "legend '$legend' names modes that are not drawn"
  fi
  if [ "$(svg_count adr)" -gt 0 ]; then
    legend_has ADR || fail "legend '$legend' lacks the ADR"
  else
    legend_has ADR && fail "legend '$legend' names an ADR that is not drawn"
  fi
  if [ "$(svg_count outliers)" -gt 0 ]; then
    legend_has "rates beyond the axis" || fail "legend '$legend' lacks the strays"
  else
    legend_has "rates beyond the axis" && fail "legend '$legend' names strays that are not drawn"
  fi
  return 0
}

# The plotter refuses the log: status 1, one line on stderr, no SVG.
expect_plot_refused() {
  [ -n "$plot" ] || { echo "plot checks skipped: no plotter given" >&2; return 0; }
  rm -f run.svg
  "$plot" -o run.svg rcv.log >plot.out 2>plot.err
  local status=$?
  [ "$status" -eq 1 ] || fail "plotter exit status $status on a log without estimate, expected 1"
  [ "$(wc -l <plot.err)" -eq 1 ] || fail "plotter error is not one line: $(cat plot.err)"
  expect_text plot.err "vantorel_plot: rcv.log: line "
  [ ! -e run.svg ] || fail "plotter wrote an SVG for a log without estimate"
  [ ! -s plot.out ] || fail "plotter wrote on stdout for a log without estimate"
}
