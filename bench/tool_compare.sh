#!/usr/bin/env bash
# algchain run against sox and gst-launch-1.0 on the same chain: gain -6 dB,
# then stereo to mono, over a 48 kHz stereo 16-bit file. Paired rounds (the
# three tools back to back in each round, in a rotating order), medians of
# the wall times, their ratios and the goals:
#   algchain, profiling on, at least 2x faster than gst-launch-1.0 and
#   at least 4x faster than sox; outputs equal within a few LSB.
# Exits 1 when a goal breaks, 77 when sox or gst-launch-1.0 is missing.
#
# usage: bench/tool_compare.sh BUILD_DIR [SECONDS [ROUNDS]]   (600 s, 7 rounds)
#        BENCH_SMOKE=1: check that everything runs and agrees; no goal
set -euo pipefail

build=${1:?usage: tool_compare.sh BUILD_DIR [SECONDS [ROUNDS]]}
seconds=${2:-600}
rounds=${3:-7}
max_lsb=${MAX_LSB:-4}
tool=$build/bin/algchain
libs=${MODULE_DIR:-$build/lib}

for t in sox gst-launch-1.0 "$tool"; do
  if ! command -v "$t" >/dev/null 2>&1; then
    echo "tool_compare: $t is not installed (scripts/setup.sh installs it); skipped"
    exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/algchain-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT

cat >"$work/store.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<audio_alg_store>
  <gain_mono>
    <module>
      <handle lib="gain" itf="gain_module_itf"/>
      <config>
        <input sample_rate="AUDIO_SAMPLE_RATE_48K" channel_num="2" format="AUDIO_FORMAT_PCM_16_BIT" period="PERIOD_NORMAL" interlace="ALL_INTERLACED"/>
        <output sample_rate="AUDIO_SAMPLE_RATE_48K" channel_num="2" format="AUDIO_FORMAT_PCM_16_BIT" period="PERIOD_NORMAL" interlace="ALL_INTERLACED"/>
      </config>
    </module>
    <module>
      <handle lib="mix" itf="mix_module_itf"/>
      <config>
        <input sample_rate="AUDIO_SAMPLE_RATE_48K" channel_num="2" format="AUDIO_FORMAT_PCM_16_BIT" period="PERIOD_NORMAL" interlace="ALL_INTERLACED"/>
        <output sample_rate="AUDIO_SAMPLE_RATE_48K" channel_num="1" format="AUDIO_FORMAT_PCM_16_BIT" period="PERIOD_NORMAL" interlace="ALL_INTERLACED"/>
      </config>
    </module>
  </gain_mono>
</audio_alg_store>
XML

# Two tones and noise, different per channel, well below full scale.
sox -q -n -r 48000 -c 2 -b 16 "$work/in.wav" synth "$seconds" sine 440 sine 660 \
  synth pinknoise mix gain -9

run_algchain() {
  rm -f "$work/algchain.wav"
  "$tool" run --store "$work/store.xml" --chain gain_mono --set gain_db=-6 --no-progress \
    --lib "gain=$libs/libalg_gain.so" --lib "mix=$libs/libalg_mix.so" \
    "$work/in.wav" "$work/algchain.wav" >"$work/summary.txt"
}
# No dither in either: the three must agree to the last bits.
run_sox() {
  rm -f "$work/sox.wav"
  sox -D "$work/in.wav" "$work/sox.wav" gain -6 remix 1v0.5,2v0.5
}
run_gst() {
  rm -f "$work/gst.wav"
  gst-launch-1.0 -q filesrc location="$work/in.wav" ! wavparse ! volume volume=0.5011872336 ! \
    audioconvert dithering=none noise-shaping=none ! audio/x-raw,channels=1,format=S16LE ! \
    wavenc ! filesink location="$work/gst.wav"
}

now_ns() { date +%s%N; }
declare -A times=([algchain]="" [sox]="" [gst]="")
order=(algchain sox gst)
for ((r = 0; r < rounds; r++)); do
  for ((k = 0; k < 3; k++)); do
    name=${order[$(((r + k) % 3))]}
    t0=$(now_ns)
    "run_$name"
    t1=$(now_ns)
    times[$name]+="$(((t1 - t0) / 1000)) "
  done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
m_alg=$(echo "${times[algchain]}" | median)
m_sox=$(echo "${times[sox]}" | median)
m_gst=$(echo "${times[gst]}" | median)

# Largest difference of two 16-bit files in LSB, over the whole file: sox
# mixes one with the other negated and reports the largest amplitude.
diff_lsb() {
  sox -m -v 1 "$1" -v -1 "$2" -n stat 2>&1 | awk '/Maximum amplitude/ {m=$3} /Minimum amplitude/ {n=-$3}
    END {if (n > m) m = n; printf "%d\n", m * 32768 + 0.5}'
}
lsb_sox=$(diff_lsb "$work/algchain.wav" "$work/sox.wav")
lsb_gst=$(diff_lsb "$work/algchain.wav" "$work/gst.wav")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
r_gst=$(ratio "$m_gst" "$m_alg")
r_sox=$(ratio "$m_sox" "$m_alg")
echo "tool_compare: ${seconds} s of 48 kHz stereo 16-bit, gain -6 dB then mono, $rounds paired rounds"
printf '  median wall time  algchain %8.3f s   sox %8.3f s   gst-launch-1.0 %8.3f s\n' \
  "$(ratio "$m_alg" 1000000)" "$(ratio "$m_sox" 1000000)" "$(ratio "$m_gst" 1000000)"
echo "  algchain per-module times:"
sed -n '/time per period/,/whole chain/p' "$work/summary.txt" | sed 's/^/  /'
echo "  outputs: algchain vs sox $lsb_sox LSB, vs gst-launch-1.0 $lsb_gst LSB (at most $max_lsb)"

status=0
if [ "$lsb_sox" -gt "$max_lsb" ] || [ "$lsb_gst" -gt "$max_lsb" ]; then
  echo "  FAIL: the outputs differ by more than $max_lsb LSB"
  status=1
fi
check() {  # name ratio goal
  # A few seconds of audio measure process start-up more than the tool.
  if [ -n "${BENCH_SMOKE:-}" ]; then
    echo "  goal algchain ${3}x faster than $1: ${2}x, not judged in smoke"
  elif awk -v r="$2" -v g="$3" 'BEGIN {exit !(r >= g)}'; then
    echo "  goal algchain ${3}x faster than $1: ${2}x, holds"
  else
    echo "  goal algchain ${3}x faster than $1: ${2}x, BROKEN"
    status=1
  fi
}
check gst-launch-1.0 "$r_gst" 2
check sox "$r_sox" 4
exit $status
