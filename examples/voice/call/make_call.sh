#!/usr/bin/env bash
# Makes the example call once (the files are committed; nothing builds them),
# the way bench/make_speech_calls.sh makes the benchmark's speech calls: two
# festival voices, the far end played into a made room (30 ms to the first
# sound, a 120 ms tail), pink room noise 20 dB under the near talker. The
# far end talks alone, then the near end alone, a pause, both at once, then
# the far end alone again (24 s):
#   mic.wav      24 kHz stereo: the microphones (the two channels alike)
#   far_end.wav  16 kHz mono: the far-end reference the device plays
#   near.wav, echo.wav, noise.wav  16 kHz mono: the parts of the microphone
#                (the near talker, the far end's echo, the room) for scoring
#   times.txt    when each part talks (seconds)
# Needs festival (voices cmu_us_slt_arctic_hts, kal_diphone) and sox.
set -euo pipefail
export SOX_OPTS=-R # repeatable noise and dither
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
bash ../../../bench/make_speech_calls.sh "$tmp" example
cp "$tmp/example/far.wav" far_end.wav
cp "$tmp/example/near.wav" "$tmp/example/echo.wav" "$tmp/example/noise.wav" "$tmp/example/times.txt" .
sox "$tmp/example/mic.wav" -r 24000 -b 16 "$tmp/mic24.wav"
sox -M "$tmp/mic24.wav" "$tmp/mic24.wav" -b 16 mic.wav
soxi mic.wav far_end.wav | grep -E 'Sample Rate|Channels|Duration'
