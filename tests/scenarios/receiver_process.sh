# timeout: 30
# The receiver binary as a process: usage texts, missing sender, unknown
# host, a sender option without its host, refused connection, a log file
# that cannot be opened.
source "$(dirname "$0")/lib.sh"

usage_line='usage: vantorel_rcv [-H|-h] [-Q] [-q|-v] [-o|-O <filename>] [-N <filename>] -s <sender>\n'
help_text="vantorel_rcv options\n-s <host> : sender host (required)\n-Q        : quick termination mode\n-q        : quite mode\n-v        : verbose mode\n-o <file> : print log in file\n-O <file> : append log in file\n-N <file> : print result in ULM format in file\n-h|-H     : print this help and exit \n$usage_line"

for opt in -h -H; do
  mkdir -p "help$opt" && (cd "help$opt" && timeout 10 "$RCV" "$opt" > out 2> err; echo $? > status)
  expect_status "$opt" 255 "$(cat "help$opt/status")"
  expect_bytes "$opt: stderr" "help$opt/err" "$help_text"
  [ ! -e "help$opt/vantorel.output" ] || fail "$opt: left a log file behind"
done

mkdir -p bad && (cd bad && timeout 10 "$RCV" -x -s 127.0.0.1 > out 2> err; echo $? > status)
expect_status "bad option" 255 "$(cat bad/status)"
tail -n 1 bad/err > bad/last
expect_bytes "bad option: last line" bad/last "$usage_line"

mkdir -p none && (cd none && printf 'old\n' > vantorel.output && timeout 10 "$RCV" > out 2> err; echo $? > status)
expect_status "no options" 255 "$(cat none/status)"
expect_bytes "no options: stderr" none/err "Need to specify sender's hostname!\n$usage_line"
expect_bytes "no options: log appended" none/vantorel.output "old\n\n\n"

# A host missing after -s is said once, by the option parser; a missing
# -s once, by the receiver; each then the usage line, status 255.
missing_cases=(
  "no_value|-s|vantorel_rcv: option requires an argument -- 's'"
  "no_value_long|--sender|vantorel_rcv: option '--sender' requires an argument"
  "no_value_grouped|-qs|vantorel_rcv: option requires an argument -- 's'"
  "no_sender|-q|Need to specify sender's hostname!"
)
for entry in "${missing_cases[@]}"; do
  IFS='|' read -r name option first <<<"$entry"
  mkdir -p "$name" && (cd "$name" &&
    timeout 10 /bin/bash -c 'exec -a vantorel_rcv "$0" "$1"' "$RCV" "$option" > out 2> err
    echo $? > status)
  expect_status "$name" 255 "$(cat "$name/status")"
  expect_bytes "$name: stderr" "$name/err" "$first\n$usage_line"
done

run_receiver unknown_host -o unknown.log -s no-such-host.invalid
expect_status "unknown host" 255 "$rcv_status"
expect_bytes "unknown host: stderr" unknown_host.err "no-such-host.invalid: unknown host\n"

# Nothing listens in this namespace.
run_receiver refused -o refused.log -s 127.0.0.1
expect_status "connection refused" 255 "$rcv_status"
expect_bytes "connection refused: stderr" refused.err "Make sure that vantorel_snd runs at sender:: Connection refused\nvantorel_rcv: cannot connect to 127.0.0.1 port 48699: Connection refused (is vantorel_snd running there?)\n"

run_receiver nolog -o /nonexistent/dir/x.log -s 127.0.0.1
expect_status "log cannot be opened" 255 "$rcv_status"
expect_text "log cannot be opened: names the file" nolog.err "/nonexistent/dir/x.log"
finish
