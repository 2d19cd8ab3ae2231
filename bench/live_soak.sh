#!/usr/bin/env bash
# The example voice call live on a private PipeWire daemon (no sound
# hardware) at a 256-frame quantum while two other cores are busy: the far
# end played into the test sink (the reference, its monitor), the microphone
# recording fed into test-mic, the virtual source recorded. Passes with no
# underrun and no overrun in either direction. Not part of CI: by hand,
#   bash bench/live_soak.sh build [SECONDS]    (default 600)
set -euo pipefail
build=$(cd "${1:?usage: live_soak.sh BUILD_DIR [SECONDS]}" && pwd)
seconds=${2:-600}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
for p in pipewire wireplumber pw-play pw-record pw-link pw-metadata sox; do
  command -v "$p" >/dev/null || { echo "live_soak: $p is not installed"; exit 77; }
done
tmp=$(mktemp -d /tmp/algchain_live_soak_XXXXXX)
burners=()
cleanup() {
  for b in "${burners[@]}"; do kill "$b" 2>/dev/null || true; done
  declare -F stop-test-daemon >/dev/null && stop-test-daemon
  rm -rf "$tmp"
}
trap cleanup EXIT
eval "$(bash "$root/tests/fixtures/pipewire/start-test-daemon.sh" "$tmp")"
pw-metadata -n settings 0 clock.force-quantum 256 >/dev/null

# Left: the microphone, right: the far end, at the graph's rate, as long as
# the soak.
ex=$root/examples/voice
sox -M "|sox $ex/mic.wav -p remix 1 rate 48000" "|sox $ex/far_end.wav -p rate 48000" \
  -b 16 "$tmp/call3.wav"
repeats=$(( (seconds + 2) / 3 ))
sox "$tmp/call3.wav" "$tmp/call.wav" repeat "$repeats"

mkfifo "$tmp/commands"
"$build/bin/algchain" live --store "$root/examples/audiohal_alg_store.xml" --chain voice_call \
  --by-index --source test-mic --reference test-sink --quiet --json "$tmp/live.json" \
  <"$tmp/commands" >"$tmp/live.out" 2>"$tmp/live.err" &
tool=$!
exec 3>"$tmp/commands"
for _ in $(seq 100); do pw-link -o 2>/dev/null | grep -q '^algchain.voice_call:' && break; sleep 0.05; done
pw-record --target algchain.voice_call --rate 16000 --channels 1 "$tmp/clean.wav" &
rec=$!
for _ in 1 2; do (while :; do :; done) & burners+=($!); done
pw-play --target 0 "$tmp/call.wav" &
play=$!
for link in "pw-play:output_FL test-mic:input_MONO" "pw-play:output_FR test-sink:playback_FL" \
            "pw-play:output_FR test-sink:playback_FR"; do
  for _ in $(seq 100); do pw-link $link 2>/dev/null && break; sleep 0.02; done
done
echo "live_soak: ${seconds} s of the example voice call at a 256-frame quantum, two cores busy"
wait "$play" || true
echo quit >&3
exec 3>&-
wait "$tool"
kill -INT "$rec" 2>/dev/null || true
wait "$rec" 2>/dev/null || true
cat "$tmp/live.out"
python3 - "$tmp/live.json" <<'EOF'
import json, sys
j = json.load(open(sys.argv[1]))
bad = [(d, k, j[d][k]) for d in ("forward", "reverse") if d in j
       for k in ("underruns", "overruns") if j[d][k] != 0]
print("live_soak: quantum", j["graph_quantum"], "frames; latency %.1f ms" % j["latency_ms"])
missed = sum(j[d].get("missed_cycles", 0) for d in ("forward", "reverse") if d in j)
print("live_soak: %d cycle(s) the graph ran without a stream of the chain (made up)" % missed)
if bad:
    print("live_soak: FAILED:", ", ".join("%s %s %d" % b for b in bad))
    sys.exit(1)
print("live_soak: 0 underruns and overruns: holds")
EOF
