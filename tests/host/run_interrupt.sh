#!/usr/bin/env bash
# Ctrl-C during a long solve in an interactive Octave session (driven under
# tmux): the session must come back to its prompt without the call's outputs,
# and a following call must give what the same call gives in a fresh session.
# usage: tests/host/run_interrupt.sh OUT_DIR MODULE_DIR OCTAVE_COMMAND...
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$1/interrupt module_dir=$2
shift 2
octave=("$@")
mkdir -p "$out"
cd "$out" || exit 1   # a folder of our own, so that nothing there shadows the module
rm -f after.txt fresh.txt pane.txt octave-workspace

socket="kelvara-interrupt-$$"   # a private tmux server, ended on exit
tm() { tmux -L "$socket" "$@"; }
cleanup() { tm kill-server 2>/dev/null || true; }
trap cleanup EXIT

octave+=(--path "$module_dir" --path "$root/toolbox" --path "$root/tests/host")
prompt='kv-ready> '

fail() {
  echo "interrupt: $*" >&2
  tm capture-pane -p -J -S -200 -t kv > pane.txt 2>/dev/null && { echo "--- the session's screen:" >&2; tail -25 pane.txt >&2; }
  exit 1
}
pane() { tm capture-pane -p -J -S -2000 -t kv; }
# Waits up to $2 seconds for the screen to match the extended regex $1.
wait_for() {
  local pattern=$1 limit=$2 waited=0
  until pane | grep -Eq -- "$pattern"; do
    sleep 0.2
    waited=$((waited + 1))
    [ "$waited" -ge $((limit * 5)) ] && return 1
  done
  return 0
}
# Types a line into the session, as a user would.
type_line() { tm send-keys -t kv -l -- "$1"; tm send-keys -t kv Enter; }
prompts() { pane | grep -c "^$prompt" || true; }

TERM=${TERM:-xterm} tm new-session -d -s kv -x 200 -y 50 \
  "$(printf '%q ' "${octave[@]}") --persist --eval \"PS1('$prompt'); more off;\""
wait_for "^$prompt" 30 || fail "no prompt from octave-cli"

# interrupt KIND MARK: starts long_solve (KIND), waits for MARK on the screen and
# a second more, presses Ctrl-C and measures the time until the prompt is back.
interrupt() {
  local kind=$1 mark=$2 before start waited=0 ms
  # A clear screen, so that only this run's text is looked at.
  tm send-keys -t kv C-l
  sleep 0.3
  tm clear-history -t kv
  type_line "[GB, bhat] = long_solve ('$kind'); disp ('kv-solve-finished')"
  wait_for "$mark" 120 || fail "$kind: the long solve did not start"
  sleep 1
  before=$(prompts)
  start=$(date +%s%N)
  tm send-keys -t kv C-c
  # The prompt comes back on a line of its own once the interrupt has unwound the call.
  until [ "$(prompts)" -gt "$before" ] && pane | grep -v '^$' | tail -1 | grep -q "^${prompt% }"; do
    sleep 0.02
    waited=$((waited + 1))
    [ "$waited" -ge 1500 ] && fail "$kind: no prompt within 30 s of Ctrl-C"
  done
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  pane | grep -q '^kv-solve-finished$' && fail "$kind: the solve finished instead of being interrupted"
  pane | grep -q 'itml converged' && fail "$kind: the solve printed its stop message: not interrupted"
  type_line "printf ('kv-outputs-assigned: %d\\n', exist ('GB') + exist ('bhat'))"
  wait_for 'kv-outputs-assigned: [0-9]' 30 || fail "$kind: the session does not answer after the interrupt"
  pane | grep -q 'kv-outputs-assigned: 0' || fail "$kind: the interrupted call left outputs behind"
  echo "interrupt: $kind: the prompt came back $ms ms after Ctrl-C"
  # Within half a second; the time also counts our reading of the screen (every
  # 20 ms), so it can only overstate the host's.
  [ "$ms" -le 500 ] || fail "$kind: the prompt came back only $ms ms after Ctrl-C"
}

interrupt short 'itml iter: 25000 of'
interrupt fit 'itml iter: 25000 of'
interrupt many '^kv-solving'
interrupt wide '^kv-solving'

type_line "interrupt_reference ('after.txt')"
wait_for 'kv-reference-written' 60 || fail "no call after the interrupt"
type_line "exit"
for _ in $(seq 1 50); do tm has-session -t kv 2>/dev/null || break; sleep 0.2; done

timeout 300 "${octave[@]}" --eval "interrupt_reference ('fresh.txt')" > fresh.log 2>&1 ||
  fail "the fresh session failed"
[ -s after.txt ] && [ -s fresh.txt ] || fail "a result file is missing"
cmp -s after.txt fresh.txt || { diff after.txt fresh.txt | head -5 >&2; fail "the call after the interrupt differs from a fresh session's"; }
echo "interrupt: Ctrl-C returned to the prompt in each run; the next call matched a fresh session"
