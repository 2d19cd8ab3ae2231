#!/usr/bin/env bash
# Sets up, builds and runs the main job: the voice-call chain of the example
# store on the example call (examples/voice/call, 24 s), through the algchain
# command. Writes the processed microphone and reference to out/ with the
# report (HTML and JSON), and prints the summary; the call's parts (near
# talker, echo, room noise) are given for scoring, so the summary shows the
# true ERLE and what is left of the near talker.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target algchain_tool audio_xml_parser alg_mix alg_resample alg_aec
mkdir -p out
# The store names its modules (mix, resample, aec): the tool finds them by
# name in build/lib, beside itself.
./build/bin/algchain run --store examples/audiohal_alg_store.xml --chain voice_call --by-index \
  examples/voice/call/mic.wav out/voice_clean.wav --reverse examples/voice/call/far_end.wav out/voice_reference.wav \
  --near examples/voice/call/near.wav --echo examples/voice/call/echo.wav \
  --noise examples/voice/call/noise.wav \
  --report out/voice_call.html --json out/voice_call.json
