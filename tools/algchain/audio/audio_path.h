// What an audio path names: standard input or output ("-"), headerless
// samples (--raw), or a sound file whose type follows its extension; and the
// plain descriptor I/O of the streams libsndfile cannot write (a WAV on a
// pipe, raw samples).
#ifndef ALGCHAIN_TOOL_AUDIO_PATH_H
#define ALGCHAIN_TOOL_AUDIO_PATH_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "options.h"

namespace algtool {

// "-": standard input as an input, standard output as an output.
bool is_std_stream(const std::string &path);
// A path whose samples are headerless: "-" under --raw, or a name ending in
// .raw or .pcm.
bool is_raw_path(const std::string &path, const raw_arg &raw);
// Whether output `path` is standard output ("-", /dev/stdout or the file
// that standard output is).
bool writes_stdout(const std::string &path);
// "stdin" or "stdout" for "-", else the path: what messages name.
std::string stream_label(const std::string &path, bool output);

// The container an output is written in.
struct output_type {
    const char *name;  // "WAV", "FLAC", "raw"
    int sf_major;      // libsndfile's major format; 0 for raw samples
};

// The type of output `path`: raw under is_raw_path, else by its extension
// (none or .wav: WAV; .flac, .ogg/.oga, .aiff/.aif, .caf, .au, .w64).
// Throws tool_error for an extension none of them has, or for a raw name
// without --raw.
output_type output_type_of(const std::string &path, const raw_arg &raw);

// The sample type (libsndfile's subtype) that a file of major type
// `sf_major` takes for a chain format: the format's own where the type has
// it, else the nearest it has (24-bit for FLAC, Vorbis for Ogg).
int file_subtype_for(int sf_major, uint32_t format, uint32_t rate, uint32_t channels);

// Converts `count` samples between two chain formats (the same format is a
// copy). `scratch` holds count 32-bit values.
void convert_samples(uint32_t from, const void *src, uint32_t to, void *dst, size_t count,
                     int32_t *scratch);

// Reads up to `bytes`, retrying short reads and EINTR, stopping at the end;
// the bytes read, or -1 with errno.
long long read_full(int fd, void *dst, size_t bytes);
// Writes all `bytes`, retrying short writes and EINTR; false with errno.
bool write_full(int fd, const void *src, size_t bytes);

// The header of a WAV stream whose length is not known when it starts, as
// sox writes one on a pipe: the RIFF and data lengths left open
// (0x7ffff000 bytes of data). `format` is a chain format other than 8.24.
size_t open_wav_header(uint8_t (&header)[44], uint32_t rate, uint32_t channels, uint32_t format);

// Whether `frames` is what a WAV header with its length left open gives
// for frames of `block_align` bytes (sox's 0x7ffff000, 0xffffffff, 0).
bool is_open_wav_length(int64_t frames, uint32_t block_align);

}  // namespace algtool

#endif
