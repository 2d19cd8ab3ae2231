#!/usr/bin/env bash
# Makes speech calls from known parts, for bench/voice_compare and the
# example call in examples/voice: a far-end talker and a near-end talker
# spoken by two festival voices, the far end played into a made room (an
# echo path of a given bulk delay and reverberation tail, optionally a
# loudspeaker clock that runs fast), and pink room noise at a given SNR
# against the near talker.
#
#   make_speech_calls.sh DIR [CALL ...]
#
# Calls (default: every one but example):
#   room80     80 ms tail, 10 ms delay, SNR 20 dB
#   room250    250 ms tail, 10 ms delay, SNR 15 dB
#   room300    300 ms tail, 10 ms delay, SNR 10 dB
#   delay150   80 ms tail, 150 ms delay, SNR 15 dB
#   drift      80 ms tail, 40 ms delay, the loudspeaker's clock 0.1 % fast (the delay
#              falls to 16 ms by the end), SNR 15 dB
#   example    120 ms tail, 30 ms delay, SNR 20 dB (the main job's call)
#
# For each CALL, DIR/CALL/ holds 16 kHz mono 16-bit WAV files: far.wav (the
# reference the device plays), near.wav (the near talker as it reaches the
# microphone), echo.wav (the far end as it comes back), noise.wav (the
# room) and mic.wav (their sum), and times.txt (when each part talks).
# The timeline: the far end alone, the near end alone, a pause, both at
# once, the far end alone again.
#
# Needs festival (voices cmu_us_slt_arctic_hts and kal_diphone) and sox.
# Repeatable: the same files on every run (sox -R, the room's reflections
# from a fixed seed), no network.
set -euo pipefail
export SOX_OPTS=-R
export LC_ALL=C

if [ "$#" -lt 1 ]; then
  echo "usage: make_speech_calls.sh DIR [CALL ...]" >&2
  exit 2
fi
out=$1
shift
calls=("$@")
[ "${#calls[@]}" -eq 0 ] && calls=(room80 room250 room300 delay150 drift)
for tool in text2wave sox soxi awk; do
  command -v "$tool" >/dev/null || { echo "make_speech_calls: $tool not found" >&2; exit 77; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
rate=16000

# One sentence in one voice, 16 kHz mono, peak at -3 dBFS.
say() { # voice text file
  printf '%s\n' "$2" >"$tmp/text.txt"
  text2wave -eval "(voice_$1)" -o "$tmp/raw.wav" "$tmp/text.txt" >/dev/null 2>&1 ||
    { echo "make_speech_calls: festival has no voice $1" >&2; exit 77; }
  sox "$tmp/raw.wav" -r "$rate" -c 1 -b 16 "$3" norm -3
}
length() { soxi -D "$1"; }
add() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a + b }'; }
later() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (a > b ? a : b) }'; }

# The far end: a woman's voice (HTS, from recordings); the near end: a man's
# (diphones from recordings). Sentences of our own.
far=cmu_us_slt_arctic_hts
near=kal_diphone
say "$far" "Good morning, this is Clara from the planning office, calling about the new delivery schedule." "$tmp/f1.wav"
say "$far" "We moved the van to Wednesday, so it will arrive a little after nine, if the roads are clear." "$tmp/f2.wav"
say "$far" "Thank you, that helps a lot. I will send the papers this afternoon." "$tmp/f3.wav"
say "$near" "Hello Clara, yes, I have the schedule in front of me right now." "$tmp/n1.wav"
say "$near" "The north door opens at eight, and somebody from the stores will be there to sign for it." "$tmp/n2.wav"

# The timeline (seconds): f1 alone from 0.3, n1 alone 0.7 s after it, a
# pause of 1 s, f2 with n2 0.5 s into it, f3 alone 0.7 s after both.
t_f1=0.300
t_n1=$(add "$t_f1" "$(add "$(length "$tmp/f1.wav")" 0.7)")
t_f2=$(add "$t_n1" "$(add "$(length "$tmp/n1.wav")" 1.0)")
t_n2=$(add "$t_f2" 0.5)
t_dt_end=$(later "$(add "$t_f2" "$(length "$tmp/f2.wav")")" "$(add "$t_n2" "$(length "$tmp/n2.wav")")")
t_f3=$(add "$t_dt_end" 0.7)
t_end=$(add "$t_f3" "$(add "$(length "$tmp/f3.wav")" 0.8)")
samples=$(awk -v t="$t_end" -v r="$rate" 'BEGIN { printf "%d", t * r / 320 * 320 }')

# Every track is exactly as long as the call: mixed with silence of that
# length (sox -m pads the shorter input) and cut.
sox -r "$rate" -n -c 1 -b 16 "$tmp/silence.wav" trim 0 "${samples}s"
fit() { # in out [effects before the cut]
  local in=$1 o=$2
  shift 2
  sox -m -v 1 "$tmp/silence.wav" -v 1 "$in" -b 16 "$o" trim 0 "${samples}s" "$@"
}

# Tracks of the talkers: each sentence in place, summed.
place() { # file start
  sox "$1" "$tmp/delayed.wav" pad "$2"
  fit "$tmp/delayed.wav" "$tmp/placed_$(basename "$1")"
}
for s in f1 f2 f3; do
  place "$tmp/$s.wav" "$(eval echo "\$t_$s")"
done
place "$tmp/n1.wav" "$t_n1"
place "$tmp/n2.wav" "$t_n2"
sox -m -v 1 "$tmp/placed_f1.wav" -v 1 "$tmp/placed_f2.wav" -v 1 "$tmp/placed_f3.wav" -b 16 "$tmp/far.wav"
sox -m -v 1 "$tmp/placed_n1.wav" -v 1 "$tmp/placed_n2.wav" -b 16 "$tmp/near_clean.wav" gain -3

# The room's impulse response after its bulk delay: the direct sound, a few
# early reflections and an exponentially decaying diffuse tail that falls
# by 60 dB over tail_ms, from a fixed-seed generator (exact in awk's doubles).
room_ir() { # tail_ms file
  awk -v tail_ms="$1" -v r="$rate" 'BEGIN {
    n = int(tail_ms * r / 1000) + 1; seed = 20250101  # odd: a whole half for fir
    for (i = 0; i < n; i++) h[i] = 0
    h[0] = 0.5; h[int(0.0023 * r)] += 0.22; h[int(0.0041 * r)] -= 0.14; h[int(0.0067 * r)] += 0.09
    for (i = int(0.008 * r); i < n; i++) {
      seed = (seed * 16807) % 2147483647
      u = seed / 2147483647 * 2 - 1
      h[i] += 0.07 * u * exp(-6.9078 * i / n)
    }
    for (i = 0; i < n; i++) printf "%.9f\n", h[i]
  }' >"$2"
}

make_call() { # name tail_ms delay_ms snr_db drift
  local name=$1 tail=$2 delay=$3 snr=$4 drift=$5
  local d="$out/$name"
  mkdir -p "$d"
  room_ir "$tail" "$tmp/ir.txt"
  local speed=()
  [ "$drift" != 0 ] && speed=(speed "$drift")
  # The loudspeaker plays the reference on its own clock, then the room.
  # sox's fir takes the filter for linear phase and advances its output by
  # half the filter's length: the pad gives that back before the delay.
  local taps lead
  taps=$(wc -l <"$tmp/ir.txt")
  lead=$(awk -v m="$delay" -v r="$rate" -v t="$taps" 'BEGIN { printf "%d", m * r / 1000 + (t - 1) / 2 }')
  sox "$tmp/far.wav" "$tmp/echo_raw.wav" "${speed[@]}" fir "$tmp/ir.txt" pad "${lead}s"
  fit "$tmp/echo_raw.wav" "$d/echo.wav"
  cp "$tmp/far.wav" "$d/far.wav"
  cp "$tmp/near_clean.wav" "$d/near.wav"
  # Pink noise at snr_db below the near talker's speech: the level of the
  # sentences alone, not of the silence between them.
  local speech noise_rms
  speech=$(sox "$tmp/n1.wav" -n stats 2>&1 | awk '/RMS lev dB/ { print $4 - 3 }')
  sox -r "$rate" -n -c 1 -b 16 "$tmp/pink.wav" synth "$t_end" pinknoise trim 0 "${samples}s"
  noise_rms=$(sox "$tmp/pink.wav" -n stats 2>&1 | awk '/RMS lev dB/ { print $4 }')
  sox "$tmp/pink.wav" -b 16 "$d/noise.wav" \
    gain "$(awk -v s="$speech" -v n="$noise_rms" -v snr="$snr" 'BEGIN { printf "%.2f", s - snr - n }')"
  sox -m -v 1 "$d/near.wav" -v 1 "$d/echo.wav" -v 1 "$d/noise.wav" -b 16 "$d/mic.wav"
  {
    echo "far $t_f1 $t_n1"
    echo "near_alone $t_n1 $t_f2"
    echo "double_talk $t_n2 $t_dt_end"
    echo "far_again $t_f3 $t_end"
    echo "tail_ms $tail"
    echo "delay_ms $delay"
    echo "snr_db $snr"
    echo "drift $drift"
  } >"$d/times.txt"
}

for c in "${calls[@]}"; do
  case "$c" in
    room80) make_call room80 80 10 20 0 ;;
    room250) make_call room250 250 10 15 0 ;;
    room300) make_call room300 300 10 10 0 ;;
    delay150) make_call delay150 80 150 15 0 ;;
    drift) make_call drift 80 40 15 1.001 ;;
    example) make_call example 120 30 20 0 ;;
    *) echo "make_speech_calls: no call $c" >&2; exit 2 ;;
  esac
done
