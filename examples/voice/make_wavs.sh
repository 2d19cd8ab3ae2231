#!/usr/bin/env bash
# Makes the example recordings once (they are committed; nothing builds them):
#   far_end.wav  16 kHz mono: the far-end talker, as the call delivers it
#   mic.wav      24 kHz stereo: the near-end talker, with the far end coming
#                back from the loudspeaker as echo (30 ms later, -6 dB, a
#                little room) and a faint noise floor
# Needs espeak-ng and sox. Three seconds each, 20 ms periods throughout.
set -euo pipefail
export SOX_OPTS=-R # repeatable noise and dither
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

espeak-ng -v en-gb -s 165 -p 35 -w "$tmp/far_raw.wav" "This is the far end on the loudspeaker."
espeak-ng -v en-us -s 160 -p 55 -w "$tmp/near_raw.wav" "Yes, I can hear you."

# The far end starts at 0.1 s, the near end answers at 1.7 s (some double talk).
sox "$tmp/far_raw.wav" -r 16000 -b 16 "$tmp/far16.wav" norm -3 pad 0.1 3
sox "$tmp/far16.wav" far_end.wav trim 0 48000s
sox "$tmp/near_raw.wav" -r 24000 -b 16 "$tmp/near24.wav" norm -4 pad 1.7 3

# Echo: the loudspeaker signal at the microphone's rate, delayed and damped.
sox far_end.wav -r 24000 "$tmp/echo.wav" pad 0.03 0 gain -6 reverb 15 50 20 lowpass 5000
sox -n -r 24000 -b 16 -c 1 "$tmp/noise.wav" synth 3.1 pinknoise vol 0.002
sox -m -v 1 "$tmp/near24.wav" -v 1 "$tmp/echo.wav" -v 1 "$tmp/noise.wav" "$tmp/left.wav" trim 0 72000s
# The second microphone hears the same a little later and softer.
sox "$tmp/left.wav" "$tmp/right.wav" delay 0.0003 gain -1 trim 0 72000s
sox -M "$tmp/left.wav" "$tmp/right.wav" -b 16 mic.wav
soxi mic.wav far_end.wav | grep -E 'File Size|Sample Rate|Channels|Duration'
