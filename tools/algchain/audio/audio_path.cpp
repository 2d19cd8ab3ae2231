/*
 * Maps a path and the --raw setting to a container, and a container and chain format to a sample
 * type that libsndfile accepts. Raw names are sorted out before the extension table is consulted.
 * For WAV streams of unknown length, open_wav_header writes a placeholder that is_open_wav_length
 * recognises on input, so the two must agree on open_data_bytes. Nothing is kept between calls;
 * failures come back as tool_error, 0, -1 or false, depending on the function.
 */
#include "audio_path.h"

#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pcm.h"

namespace algtool {

namespace {

// "Take.WAV" gives "wav"; "/a.b/song" gives "" because its dot belongs to a directory, and so does
// "/x/.raw". A trailing dot, as in "x.", also gives "".
std::string lower_extension(const std::string &path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1)) {
        return "";  // no extension, or a hidden file's leading dot
    }
    std::string ext = path.substr(dot + 1);
    for (char &c : ext) {
        // Only ASCII letters are folded, so the result does not depend on the locale.
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return ext;
}

struct extension_row {
    const char *ext;
    output_type type;
};

// The containers libsndfile writes that an engineer meets; "" is a name
// without an extension (a device, a pipe, a file named so).
constexpr extension_row extension_rows[] = {
    {"", {"WAV", SF_FORMAT_WAV}},       {"wav", {"WAV", SF_FORMAT_WAV}},
    {"wave", {"WAV", SF_FORMAT_WAV}},   {"flac", {"FLAC", SF_FORMAT_FLAC}},
    {"ogg", {"Ogg", SF_FORMAT_OGG}},    {"oga", {"Ogg", SF_FORMAT_OGG}},
    {"aiff", {"AIFF", SF_FORMAT_AIFF}}, {"aif", {"AIFF", SF_FORMAT_AIFF}},
    {"caf", {"CAF", SF_FORMAT_CAF}},    {"au", {"AU", SF_FORMAT_AU}},
    {"w64", {"W64", SF_FORMAT_W64}},
};

}  // namespace

bool is_std_stream(const std::string &path)
{
    return path == "-";
}

bool is_raw_path(const std::string &path, const raw_arg &raw)
{
    if (path.empty()) {
        return false;
    }
    const std::string ext = lower_extension(path);
    // The extension alone makes a name raw, even without --raw; output_type_of turns that case
    // into an error. A .wav name stays a sound file under --raw.
    return (is_std_stream(path) && raw.set) || ext == "raw" || ext == "pcm";
}

bool writes_stdout(const std::string &path)
{
    return !path.empty() && (is_std_stream(path) || same_file(path, "/dev/stdout"));
}

std::string stream_label(const std::string &path, bool output)
{
    return is_std_stream(path) ? (output ? "stdout" : "stdin") : path;
}

output_type output_type_of(const std::string &path, const raw_arg &raw)
{
    if (is_raw_path(path, raw)) {
        if (!raw.set) {
            throw tool_error(path + " holds headerless samples: give --raw FORMAT");
        }
        return {"raw", 0};
    }
    if (is_std_stream(path)) {
        return {"WAV", SF_FORMAT_WAV};
    }
    const std::string ext = lower_extension(path);
    for (const auto &row : extension_rows) {
        if (ext == row.ext) {
            return row.type;
        }
    }
    // ext is never empty here, since "" has a row of its own.
    throw tool_error("cannot write " + path + ": no sound file type has the extension ." + ext +
                     " (.wav, .flac, .ogg, .aiff, .caf, .au, .w64; --raw for .raw)");
}

// Returns the first candidate that libsndfile accepts, or 0 for an unknown format or when none
// fits. For 32-bit samples in FLAC, PCM_32 is refused twice and PCM_24 is taken; Ogg refuses every
// PCM type and ends at Vorbis.
int file_subtype_for(int sf_major, uint32_t format, uint32_t rate, uint32_t channels)
{
    int exact = 0;
    switch (format) {
    case AUDIO_FORMAT_PCM_16_BIT: exact = SF_FORMAT_PCM_16; break;
    case AUDIO_FORMAT_PCM_8_BIT: exact = SF_FORMAT_PCM_U8; break;
    case AUDIO_FORMAT_PCM_32_BIT:
    case AUDIO_FORMAT_PCM_8_24_BIT: exact = SF_FORMAT_PCM_32; break;
    case AUDIO_FORMAT_PCM_FLOAT: exact = SF_FORMAT_FLOAT; break;
    case AUDIO_FORMAT_PCM_24_BIT_PACKED: exact = SF_FORMAT_PCM_24; break;
    default: return 0;
    }
    // The format's own, then the same width signed (8-bit), then narrower
    // integers, then a lossy coding for the types that have only that.
    const int candidates[] = {exact, exact == SF_FORMAT_PCM_U8 ? SF_FORMAT_PCM_S8 : exact,
                              SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_VORBIS};
    for (const int sub : candidates) {
        SF_INFO sfi{};
        // The check looks at the whole description, and a channel count of zero would be refused
        // for every candidate.
        sfi.samplerate = static_cast<int>(rate);
        sfi.channels = static_cast<int>(channels);
        sfi.format = sf_major | sub;
        if (sf_format_check(&sfi)) {
            return sub;
        }
    }
    return 0;
}

void convert_samples(uint32_t from, const void *src, uint32_t to, void *dst, size_t count,
                     int32_t *scratch)
{
    // Equal formats skip the 32-bit step, so float samples keep their exact bits and scratch is
    // not touched.
    if (from == to) {
        std::memcpy(dst, src, count * format_width(from));
        return;
    }
    chain_to_i32(from, src, scratch, count);
    chain_from_i32(to, scratch, dst, count);
}

long long read_full(int fd, void *dst, size_t bytes)
{
    size_t done = 0;
    while (done < bytes) {
        const ssize_t r = ::read(fd, static_cast<uint8_t *>(dst) + done, bytes - done);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0) {
            return -1;
        }
        // Only the end of the input gives a count below bytes; a pipe that delivers in pieces is
        // read on.
        if (r == 0) {
            break;
        }
        done += static_cast<size_t>(r);
    }
    return static_cast<long long>(done);
}

bool write_full(int fd, const void *src, size_t bytes)
{
    size_t done = 0;
    while (done < bytes) {
        const ssize_t w = ::write(fd, static_cast<const uint8_t *>(src) + done, bytes - done);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as a failure too, otherwise the loop could repeat without progress.
        if (w <= 0) {
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

namespace {

// Small enough that adding the 36 header bytes still fits a signed 32-bit length.
constexpr uint32_t open_data_bytes = 0x7ffff000u;

// Writes the low byte first on any host, as WAV requires: 0x7ffff000 becomes 00 f0 ff 7f.
void put_u32(uint8_t *at, uint32_t v)
{
    for (int i = 0; i < 4; i++) {
        at[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

void put_u16(uint8_t *at, uint32_t v)
{
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

size_t open_wav_header(uint8_t (&header)[44], uint32_t rate, uint32_t channels, uint32_t format)
{
    const uint32_t width = format_width(format);
    // Stereo 16-bit at 48000 Hz gives width 2, block 4, and further down 192000 bytes per second
    // and 16 bits.
    const uint32_t block = width * channels;
    std::memcpy(header, "RIFF", 4);
    // The RIFF length leaves out its own first 8 bytes: 36 of the 44 header bytes remain, plus the
    // data.
    put_u32(header + 4, open_data_bytes + 36);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put_u32(header + 16, 16);
    put_u16(header + 20, format == AUDIO_FORMAT_PCM_FLOAT ? 3 : 1);  // IEEE float or PCM
    put_u16(header + 22, channels);
    put_u32(header + 24, rate);
    put_u32(header + 28, rate * block);
    put_u16(header + 32, block);
    put_u16(header + 34, width * 8);
    std::memcpy(header + 36, "data", 4);
    put_u32(header + 40, open_data_bytes);
    return sizeof(header);
}

bool is_open_wav_length(int64_t frames, uint32_t block_align)
{
    // Without a frame size no length can be worked out, so it counts as open; this also avoids
    // dividing by zero.
    if (block_align == 0) {
        return true;
    }
    const int64_t ba = block_align;
    // A byte length read from a header becomes whole frames, rounded down, so each placeholder is
    // divided the same way: 0x7ffff000 bytes in 6-byte frames give 357913258.
    return frames <= 0 || frames == SF_COUNT_MAX || frames == open_data_bytes / ba ||
           frames == 0xffffffffLL / ba || frames == 0x7fffffffLL / ba ||
           frames == (0xffffffffLL - 36) / ba || frames == (open_data_bytes + 36) / ba;
}

}  // namespace algtool
