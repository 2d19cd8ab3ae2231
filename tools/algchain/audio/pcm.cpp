/*
 * Converts sample blocks between the chain's formats, with full-range 32-bit integers as the
 * common middle form, and streams audio in and out of files, pipes and standard streams. Coded
 * audio goes through libsndfile; headerless samples, and a WAV sent to anything but a regular
 * file, go straight through the descriptor. A reader or writer may keep one block in flight on an
 * io_worker, which uses the same handle, counters and scratch buffers as the direct calls, so the
 * job must be waited for before anything else touches them. New output for a regular file collects
 * under a temporary name and takes the final one in commit(), after finish() has closed it.
 */
#include "pcm.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "options.h"

namespace algtool {

std::string format_short_name(uint32_t format)
{
    for (const auto &e : format_names) {
        if (e.value == format) {
            // Skips the prefix by its length without checking for it, so a name in the table has
            // to begin with it: AUDIO_FORMAT_PCM_16_BIT comes out as PCM_16_BIT.
            return e.name + std::strlen("AUDIO_FORMAT_");
        }
    }
    return "format " + std::to_string(format);
}

uint32_t channel_mask_of(uint32_t channels)
{
    if (channels < 1 || channels > 24) {
        return 0;
    }
    // Sets the lowest `channels` bits: 2 gives 0x3, 6 gives 0x3f. The limit above also keeps the
    // shift below the width of the type.
    return (1u << channels) - 1;
}

// Bytes one sample takes in memory, 0 for an unknown format. 8.24 counts its whole 32-bit
// container, not the 24 bits it uses at full scale.
uint32_t format_width(uint32_t format)
{
    switch (format) {
    case AUDIO_FORMAT_PCM_16_BIT: return 2;
    case AUDIO_FORMAT_PCM_8_BIT: return 1;
    case AUDIO_FORMAT_PCM_32_BIT:
    case AUDIO_FORMAT_PCM_8_24_BIT:
    case AUDIO_FORMAT_PCM_FLOAT: return 4;
    case AUDIO_FORMAT_PCM_24_BIT_PACKED: return 3;
    default: return 0;
    }
}

namespace {

// Full scale of an 8.24 sample, -8388608 to 8388607. The container can hold more, and shifting
// 8388608 left by 8 would turn a loud positive peak into INT32_MIN.
constexpr int32_t q23_max = (1 << 23) - 1;
constexpr int32_t q23_min = -(1 << 23);

// Shifts without relying on signed left-shift semantics.
inline int32_t shl(int32_t v, unsigned bits)
{
    return static_cast<int32_t>(static_cast<uint32_t>(v) << bits);
}

// Full scale is 2^31: 0.5 gives 1073741824, -1.0 gives exactly INT32_MIN, and 1.0, one step too
// large for the type, is held at INT32_MAX. The range is checked before the cast because
// converting an out-of-range double to an integer is undefined.
inline int32_t float_to_i32(float f)
{
    const double scaled = std::nearbyint(static_cast<double>(f) * 2147483648.0);
    if (!(scaled < 2147483647.0)) {  // also catches NaN
        return std::isnan(scaled) ? 0 : INT32_MAX;
    }
    if (scaled < -2147483648.0) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(scaled);
}

// 8.24 maps to 32-bit because chain_to_i32 shifts its samples up to full range before they are
// written. An unknown format gives 0, which wav_subtype_name reports as "other".
int sf_subtype_of(uint32_t format)
{
    switch (format) {
    case AUDIO_FORMAT_PCM_16_BIT: return SF_FORMAT_PCM_16;
    case AUDIO_FORMAT_PCM_8_BIT: return SF_FORMAT_PCM_U8;
    case AUDIO_FORMAT_PCM_32_BIT:
    case AUDIO_FORMAT_PCM_8_24_BIT: return SF_FORMAT_PCM_32;
    case AUDIO_FORMAT_PCM_FLOAT: return SF_FORMAT_FLOAT;
    case AUDIO_FORMAT_PCM_24_BIT_PACKED: return SF_FORMAT_PCM_24;
    default: return 0;
    }
}

// The chain format nearest to what the file holds. Signed 8-bit files become the chain's unsigned
// 8-bit and doubles become floats, so the result does not tell the file's exact coding; sf_format
// keeps that.
uint32_t alg_format_of(int sf_format)
{
    switch (sf_format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return AUDIO_FORMAT_PCM_8_BIT;
    case SF_FORMAT_PCM_24: return AUDIO_FORMAT_PCM_24_BIT_PACKED;
    case SF_FORMAT_PCM_32: return AUDIO_FORMAT_PCM_32_BIT;
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE: return AUDIO_FORMAT_PCM_FLOAT;
    default:  // 16-bit and the compressed codings, which decode to 16 bits
        return AUDIO_FORMAT_PCM_16_BIT;
    }
}

bool is_float_file(int sf_format)
{
    const int sub = sf_format & SF_FORMAT_SUBMASK;
    return sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
}

}  // namespace

namespace {

// One loop per format, chosen once per block: each loop is a plain array
// walk that the compiler vectorises.
template <typename T, typename F> void each_from_i32(const int32_t *src, T *dst, size_t n, F f)
{
    for (size_t i = 0; i < n; i++) {
        dst[i] = f(src[i]);
    }
}

template <typename T, typename F> void each_to_i32(const T *src, int32_t *dst, size_t n, F f)
{
    for (size_t i = 0; i < n; i++) {
        dst[i] = f(src[i]);
    }
}

}  // namespace

// `count` is in samples, not frames. Narrower integer formats keep the top bits and drop the rest
// without rounding: 0x12345678 becomes 0x1234 in 16 bits. An unknown format leaves `dst` as it
// was, whereas chain_to_i32 fills it with zeros.
void chain_from_i32(uint32_t format, const int32_t *src, void *dst, size_t count)
{
    auto *bytes = static_cast<uint8_t *>(dst);
    switch (format) {
    case AUDIO_FORMAT_PCM_16_BIT:
        each_from_i32(src, static_cast<int16_t *>(dst), count,
                      [](int32_t v) { return static_cast<int16_t>(v >> 16); });
        break;
    case AUDIO_FORMAT_PCM_8_BIT:
        // The top byte, -128 to 127, is moved to 0 to 255, so silence becomes 128.
        each_from_i32(src, bytes, count,
                      [](int32_t v) { return static_cast<uint8_t>((v >> 24) + 128); });
        break;
    case AUDIO_FORMAT_PCM_32_BIT: std::memcpy(dst, src, count * 4); break;
    case AUDIO_FORMAT_PCM_8_24_BIT:
        each_from_i32(src, static_cast<int32_t *>(dst), count, [](int32_t v) { return v >> 8; });
        break;
    case AUDIO_FORMAT_PCM_FLOAT:
        // The product is taken in double and rounded once, at the cast: INT32_MIN gives -1.0, and
        // INT32_MAX rounds up to 1.0.
        each_from_i32(src, static_cast<float *>(dst), count,
                      [](int32_t v) { return static_cast<float>(v * (1.0 / 2147483648.0)); });
        break;
    case AUDIO_FORMAT_PCM_24_BIT_PACKED:
        for (size_t i = 0; i < count; i++) {
            // Three bytes, lowest first: 0x12345678 is stored as 56 34 12. The unsigned cast only
            // affects the bits above the 24 that are kept.
            const auto u = static_cast<uint32_t>(src[i]) >> 8;
            bytes[3 * i] = static_cast<uint8_t>(u);
            bytes[3 * i + 1] = static_cast<uint8_t>(u >> 8);
            bytes[3 * i + 2] = static_cast<uint8_t>(u >> 16);
        }
        break;
    default: return;
    }
}

// The reverse of chain_from_i32: each integer format is moved up so that its full scale meets that
// of 32 bits. A 16-bit sample of 1 becomes 65536, and a trip there and back gives the same sample.
void chain_to_i32(uint32_t format, const void *src, int32_t *dst, size_t count)
{
    const auto *bytes = static_cast<const uint8_t *>(src);
    switch (format) {
    case AUDIO_FORMAT_PCM_16_BIT:
        each_to_i32(static_cast<const int16_t *>(src), dst, count,
                    [](int16_t s) { return shl(s, 16); });
        break;
    case AUDIO_FORMAT_PCM_8_BIT:
        each_to_i32(bytes, dst, count,
                    [](uint8_t b) { return shl(static_cast<int32_t>(b) - 128, 24); });
        break;
    case AUDIO_FORMAT_PCM_32_BIT: std::memcpy(dst, src, count * 4); break;
    case AUDIO_FORMAT_PCM_8_24_BIT:
        each_to_i32(static_cast<const int32_t *>(src), dst, count,
                    [](int32_t q) { return shl(std::clamp(q, q23_min, q23_max), 8); });
        break;
    case AUDIO_FORMAT_PCM_FLOAT:
        each_to_i32(static_cast<const float *>(src), dst, count, float_to_i32);
        break;
    case AUDIO_FORMAT_PCM_24_BIT_PACKED:
        for (size_t i = 0; i < count; i++) {
            // Built unsigned and then moved up by 8, which puts the sample's sign bit in bit 31
            // with no separate sign extension: FF FF FF becomes 0xffffff00, which is -256, one
            // 24-bit step below zero.
            const uint32_t u = bytes[3 * i] | (uint32_t{bytes[3 * i + 1]} << 8) |
                               (uint32_t{bytes[3 * i + 2]} << 16);
            dst[i] = static_cast<int32_t>(u << 8);
        }
        break;
    default: std::fill(dst, dst + count, 0); break;
    }
}

const char *wav_subtype_name(int sf_format)
{
    switch (sf_format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8: return "PCM_S8";
    case SF_FORMAT_PCM_U8: return "PCM_U8";
    case SF_FORMAT_PCM_16: return "PCM_16";
    case SF_FORMAT_PCM_24: return "PCM_24";
    case SF_FORMAT_PCM_32: return "PCM_32";
    case SF_FORMAT_FLOAT: return "FLOAT";
    case SF_FORMAT_DOUBLE: return "DOUBLE";
    case SF_FORMAT_VORBIS: return "VORBIS";
    default: return "other";
    }
}

const char *wav_subtype_for(uint32_t format)
{
    return wav_subtype_name(sf_subtype_of(format));
}

namespace {

// The bytes per sample a WAV of this libsndfile format holds, 0 for codings
// that are not plain samples.
uint32_t wav_width(int sf_format)
{
    switch (sf_format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_U8: return 1;
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: return 4;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 0;
    }
}

// A failed fstat counts as not regular, so such a descriptor is treated as a stream.
bool is_regular_fd(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// A throw from a constructor does not run the destructor, so once the descriptor is open, each
// failure here and in open_sound calls release() before it throws.
wav_reader::wav_reader(const std::string &path, const raw_arg &raw)
    : label_(stream_label(path, false))
{
    if (is_std_stream(path)) {
        fd_ = STDIN_FILENO;
    } else {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            throw tool_error("cannot read " + path + ": " + std::strerror(errno));
        }
        own_fd_ = true;
    }
    streamed_ = !is_regular_fd(fd_);
    if (!is_raw_path(path, raw)) {
        // Sound is read through fd_; the path is handed on only so that the WAV's chunks can be
        // looked at separately.
        open_sound(is_std_stream(path) ? "/dev/stdin" : path);
        return;
    }
    if (!raw.set || raw.rate == 0) {
        release();
        throw tool_error(label_ + " holds headerless samples: give --raw RATE,CHANNELS,FORMAT");
    }
    raw_ = raw;
    info_.rate = raw.rate;
    info_.channels = raw.channels;
    info_.alg_format = raw.format;
    // Descriptive only: no libsndfile handle is opened for raw samples, and raw_.set sends read()
    // to read_raw.
    info_.sf_format = SF_FORMAT_RAW | file_subtype_for(SF_FORMAT_WAV, raw.format, raw.rate, 1);
    struct stat st {};
    if (!streamed_ && fstat(fd_, &st) == 0) {
        // Counts whole frames: 4003 bytes of 16-bit stereo give 1000. A stream has no size to
        // divide, so its count is not set here.
        info_.frames =
            static_cast<uint64_t>(st.st_size) / (uint64_t{format_width(raw.format)} * raw.channels);
    }
}

void wav_reader::open_sound(const std::string &fd_path)
{
    SF_INFO sfi{};
    // SF_FALSE leaves the descriptor's ownership here: sf_close will not close it, release() does.
    file_ = sf_open_fd(fd_, SFM_READ, &sfi, SF_FALSE);
    if (file_ == nullptr) {
        const std::string why = sf_strerror(nullptr);
        release();
        throw tool_error("cannot read " + label_ + ": " + why);
    }
    if (sfi.samplerate <= 0 || sfi.channels <= 0) {
        release();
        throw tool_error("cannot read " + label_ + ": no sample rate or channels");
    }
    info_.rate = static_cast<uint32_t>(sfi.samplerate);
    info_.channels = static_cast<uint32_t>(sfi.channels);
    info_.frames = sfi.frames > 0 ? static_cast<uint64_t>(sfi.frames) : 0;
    info_.sf_format = sfi.format;
    info_.alg_format = alg_format_of(sfi.format);
    // Zero for codings without a fixed sample width, which skips the length comparison for regular
    // files below.
    const uint32_t block = wav_width(sfi.format) * info_.channels;
    const bool wav = (sfi.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV;
    if (streamed_) {
        // A pipe's header gives a length or leaves it open, as sox's does;
        // whether the stream held it is known at its end.
        if (wav && is_open_wav_length(sfi.frames, block)) {
            info_.frames = 0;
        }
        declared_ = info_.frames;
    } else if (wav && block > 0) {
        // Compares the length the header promises with the bytes in the file: 1000 frames declared
        // and 900 present leave missing_ at 100. When the chunks give no usable length, missing_
        // is not touched.
        uint64_t declared = 0, present = 0;
        if (wav_data_frames(fd_path, block, declared, present) && declared > present) {
            missing_ = static_cast<int64_t>(declared - present);
        }
    }
    if (is_float_file(sfi.format)) {
        // Integer reads of a float file are scaled to full range, not cast.
        sf_command(file_, SFC_SET_SCALE_FLOAT_INT_READ, nullptr, SF_TRUE);
    }
}

int64_t wav_reader::missing_frames() const
{
    if (streamed_) {
        // For a stream the figure means something only once reading has ended; before that it also
        // counts frames still to come. An open length has declared_ at 0 and so reports nothing
        // missing.
        return declared_ > read_ ? static_cast<int64_t>(declared_ - read_) : 0;
    }
    return missing_;
}

// Sets `declared` and `present`, both in whole frames, only when it returns true. It opens the
// path by itself, so libsndfile's position in its own descriptor is not disturbed.
bool wav_data_frames(const std::string &path, uint32_t block_align, uint64_t &declared,
                     uint64_t &present)
{
    if (block_align == 0) {
        return false;
    }
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    struct closer {
        std::FILE *f;
        ~closer() { std::fclose(f); }
    } guard{f};
    uint8_t head[12];
    if (std::fread(head, 1, 12, f) != 12 || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0) {
        return false;
    }
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    // The first chunk follows the 12 bytes of RIFF, length and WAVE.
    long at = 12;
    // Walks the chunks to "data"; a chunk's length is padded to even.
    while (at + 8 <= size) {
        uint8_t chunk[8];
        if (std::fseek(f, at, SEEK_SET) != 0 || std::fread(chunk, 1, 8, f) != 8) {
            return false;
        }
        const uint32_t len = chunk[4] | (uint32_t{chunk[5]} << 8) | (uint32_t{chunk[6]} << 16) |
                             (uint32_t{chunk[7]} << 24);
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (len == 0xffffffffu || len == 0) {
                return false;  // streamed: no length given
            }
            declared = len / block_align;
            // Everything from the start of the data to the end of the file counts as present,
            // including chunks that follow it. With 4-byte frames, a length of 4000 and 3600 bytes
            // left give 1000 declared and 900 present.
            present = static_cast<uint64_t>(std::max(0L, size - (at + 8))) / block_align;
            return true;
        }
        // 8 bytes of chunk header, the body, and a pad byte if the length is odd: a body of 5
        // bytes moves on by 14.
        at += 8 + static_cast<long>(len) + (len & 1u);
    }
    return false;
}

wav_reader::~wav_reader()
{
    ahead_.reset();  // a block read ahead uses the file
    release();
}

// The first call reads its own block through the worker and waits for it; later calls collect a
// block that was started on the call before. Do not mix this with read() on one reader, as read()
// does not wait for the job in flight.
size_t wav_reader::read_block(std::vector<uint8_t> &block, uint32_t format, size_t frames)
{
    if (!ahead_) {
        ahead_ = std::make_unique<io_worker>();
        read_ahead(block.size(), format, frames);
    }
    // A failed read surfaces here, on the caller's thread, one call after it was started.
    ahead_->wait();
    // The caller gets the filled buffer and its old one becomes the target of the next read, so no
    // samples are copied.
    block.swap(ahead_block_);
    const size_t got = ahead_frames_;
    // A short count marks the end, and no further read is started after it. If the file ends
    // exactly at a block's edge, the next block comes back with 0.
    if (got == frames) {
        read_ahead(block.size(), format, frames);  // the file may hold more
    }
    return got;
}

// Call only while no job is running, since the resize may move the buffer the job writes to. The
// job leaves its count in ahead_frames_, which may be read only after wait().
void wav_reader::read_ahead(size_t bytes, uint32_t format, size_t frames)
{
    ahead_block_.resize(bytes);
    ahead_->start(
        [this, format, frames] { ahead_frames_ = read(ahead_block_.data(), format, frames); });
}

// May be called repeatedly, since handle and descriptor are cleared as they go. libsndfile's
// handle is closed first because it still uses the descriptor; standard input is not owned and
// stays open.
void wav_reader::release() noexcept
{
    if (file_ != nullptr) {
        sf_close(file_);
        file_ = nullptr;
    }
    if (own_fd_ && fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// Fills all of `dst` whatever the source gives and returns only the real frames. With 100 of 480
// frames of 16-bit stereo read, silence covers the 1520 bytes from byte 400 on.
size_t wav_reader::read(void *dst, uint32_t format, size_t frames)
{
    const size_t done = raw_.set ? read_raw(dst, format, frames) : read_sound(dst, format, frames);
    read_ += done;
    if (done < frames) {
        // Silence of the format: unsigned 8-bit samples rest at 128.
        const size_t frame_bytes = size_t{info_.channels} * format_width(format);
        std::memset(static_cast<uint8_t *>(dst) + done * frame_bytes,
                    format == AUDIO_FORMAT_PCM_8_BIT ? 0x80 : 0, (frames - done) * frame_bytes);
    }
    return done;
}

size_t wav_reader::read_raw(void *dst, uint32_t format, size_t frames)
{
    // Once a short read has been seen the descriptor is not asked again: a terminal or pipe could
    // block or deliver more after its end.
    if (ended_) {
        return 0;
    }
    const size_t frame_bytes = size_t{format_width(raw_.format)} * info_.channels;
    const size_t samples = frames * info_.channels;
    void *to = dst;
    // Matching formats are read straight into the caller's buffer; otherwise the file's bytes land
    // in bytes_ first, with i32_ as the middle step of the conversion.
    if (raw_.format != format) {
        bytes_.resize(frames * frame_bytes);
        i32_.resize(samples);
        to = bytes_.data();
    }
    const long long got = read_full(fd_, to, frames * frame_bytes);
    if (got < 0) {
        throw tool_error("cannot read " + label_ + ": " + std::strerror(errno));
    }
    // A frame cut off at the end is not passed on: 4003 bytes at 4 per frame give 1000 frames,
    // with 3 in dropped_.
    const size_t whole = static_cast<size_t>(got) / frame_bytes;
    if (whole < frames) {
        ended_ = true;
        dropped_ = static_cast<size_t>(got) - whole * frame_bytes;
    }
    if (to != dst) {
        convert_samples(raw_.format, to, format, dst, whole * info_.channels, i32_.data());
    }
    return whole;
}

size_t wav_reader::read_sound(void *dst, uint32_t format, size_t frames)
{
    sf_count_t got;
    if (format == AUDIO_FORMAT_PCM_FLOAT) {
        got = sf_readf_float(file_, static_cast<float *>(dst), static_cast<sf_count_t>(frames));
    } else if (format == AUDIO_FORMAT_PCM_16_BIT) {
        // libsndfile's 16-bit samples are the chain's: no second pass.
        got = sf_readf_short(file_, static_cast<short *>(dst), static_cast<sf_count_t>(frames));
    } else if (format == AUDIO_FORMAT_PCM_32_BIT) {
        got = sf_readf_int(file_, static_cast<int *>(dst), static_cast<sf_count_t>(frames));
    } else {
        // 8-bit, 8.24 and packed 24-bit have no libsndfile call of their own here, so they are
        // read as full-range integers and narrowed.
        i32_.resize(frames * info_.channels);
        got = sf_readf_int(file_, i32_.data(), static_cast<sf_count_t>(frames));
        if (got > 0) {
            chain_from_i32(format, i32_.data(), dst, static_cast<size_t>(got) * info_.channels);
        }
    }
    // A short count alone may just be the end of the file, so the handle's error state is what
    // tells a failure from it.
    if (got < 0 || sf_error(file_) != SF_ERR_NO_ERROR) {
        throw tool_error("cannot read " + label_ + ": " + sf_strerror(file_));
    }
    return static_cast<size_t>(got);
}

wav_writer::wav_writer(const std::string &path, uint32_t rate, uint32_t channels, uint32_t format,
                       const raw_arg &raw)
    : path_(path), label_(stream_label(path, true)), type_(output_type_of(path, raw)),
      channels_(channels), format_(format)
{
    // An sf_major of 0 stands for headerless output, whose sample format comes from `raw`; the
    // samples are converted if the chain's format differs.
    if (type_.sf_major == 0) {
        file_format_ = raw.format;
    } else {
        subtype_ = file_subtype_for(type_.sf_major, format, rate, channels);
        // Checked before open_target(), so an unsupported combination leaves the existing output
        // untouched.
        if (subtype_ == 0) {
            throw tool_error("cannot write " + label_ + ": no " + type_.name + " form for " +
                             std::to_string(rate) + " Hz, " + std::to_string(channels) +
                             " channel(s), " + format_short_name(format));
        }
    }
    attach(open_target(), rate);
}

// The descriptor the output is written to. A regular file (or a new one)
// is written beside itself under a temporary name and renamed over at
// close: a failed run never leaves half a file, and overwriting does not
// wait for the old one's write-back. Anything else (standard output, a
// device, a pipe, a link) is written as it is.
int wav_writer::open_target()
{
    if (is_std_stream(path_)) {
        return STDOUT_FILENO;
    }
    struct stat st {};
    // lstat does not follow a link, so a link counts as not regular and is written through;
    // renaming over it would replace the link itself.
    const bool exists = lstat(path_.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            throw tool_error("cannot write " + path_ + ": " + std::strerror(errno));
        }
        return fd;
    }
    const size_t slash = path_.rfind('/');
    // The temporary file goes in the target's own directory because rename cannot cross file
    // systems: out/a.wav is written as out/.a.wav.algchain-XXXXXX, with the X's filled in by
    // mkstemp.
    const std::string dir = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    std::string name = dir + "." + base + ".algchain-XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        throw tool_error("cannot write " + path_ + ": " + std::strerror(errno));
    }
    temp_ = std::move(name);  // owned from here, without an allocation
    // mkstemp makes 0600 whatever the umask; the rename then gives the
    // output that mode. It gets the mode a plain create would give it, or
    // the mode of the file it replaces.
    mode_t mode = st.st_mode & 07777;
    if (!exists) {
        // umask can only be read by setting it, so it is put back at once. With a mask of 022 the
        // new file gets 0644.
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (fchmod(fd, mode) != 0) {
        // The reason is copied before close can change errno. attach() has not stored the
        // descriptor yet, so it is closed here, and fail() removes the temporary file.
        const std::string why = std::strerror(errno);
        ::close(fd);
        fail(why);
    }
    return fd;
}

// libsndfile writes every type to a regular file; a WAV on anything else,
// and raw samples, are written here.
void wav_writer::attach(int fd, uint32_t rate)
{
    fd_ = fd;
    own_fd_ = fd != STDOUT_FILENO;
    const bool regular = is_regular_fd(fd);
    // On this path file_ stays null, which is what later sends put() to write_stream.
    if (type_.sf_major == 0 || (!regular && type_.sf_major == SF_FORMAT_WAV)) {
        if (type_.sf_major != 0) {
            // The chain's formats are WAV's own samples, 8.24 as 32-bit.
            file_format_ =
                format_ == AUDIO_FORMAT_PCM_8_24_BIT ? uint32_t{AUDIO_FORMAT_PCM_32_BIT} : format_;
            // The header is only prepared here; write_stream sends it ahead of the first samples,
            // or finish() does if there are none.
            header_left_ = open_wav_header(header_, rate, channels_, file_format_);
        }
        return;
    }
    SF_INFO sfi{};
    sfi.samplerate = static_cast<int>(rate);
    sfi.channels = static_cast<int>(channels_);
    sfi.format = type_.sf_major | subtype_;
    file_ = sf_open_fd(fd, SFM_WRITE, &sfi, SF_FALSE);
    if (file_ == nullptr) {
        fail(std::string(sf_strerror(nullptr)) +
             (regular ? ""
                      : std::string(" (") + type_.name +
                            " needs a file; WAV or --raw can go to a pipe)"));
    }
    if (format_ == AUDIO_FORMAT_PCM_FLOAT) {
        // Floats beyond full scale clip in an integer file instead of wrapping.
        sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }
}

// Does not return. It cleans up itself because it is also reached from the constructor, where no
// destructor would follow.
void wav_writer::fail(const std::string &why)
{
    discard();
    throw tool_error("cannot write " + label_ + ": " + why);
}

wav_writer::~wav_writer()
{
    // Waits for the block being written before its file is closed; an error from that block is
    // dropped with the worker.
    behind_.reset();
    // As close() without its report: the file is kept.
    if (file_ != nullptr) {
        sf_close(file_);
    }
    if (own_fd_ && fd_ >= 0) {
        ::close(fd_);
    }
    // file_ and fd_ keep their old values through the closes above, so this still tells a writer
    // that was open from one already finished or discarded.
    if ((file_ != nullptr || fd_ >= 0) && !temp_.empty() &&
        rename(temp_.c_str(), path_.c_str()) != 0) {
        unlink(temp_.c_str());
    }
}

const char *wav_writer::sample_type() const
{
    // file_format_ is set when the samples are written here, and subtype_ describes them when
    // libsndfile writes them.
    return file_format_ != 0 ? wav_subtype_for(file_format_) : wav_subtype_name(subtype_);
}

void wav_writer::write_stream(const void *src, size_t samples)
{
    if (header_left_ > 0) {
        // The prepared header sits at the end of header_, so its start is found by counting back
        // header_left_ bytes.
        if (!write_full(fd_, header_ + sizeof(header_) - header_left_, header_left_)) {
            throw tool_error("cannot write " + label_ + ": " + std::strerror(errno));
        }
        header_left_ = 0;
    }
    const void *bytes = src;
    if (file_format_ != format_) {
        i32_.resize(samples);
        bytes_.resize(samples * format_width(file_format_));
        convert_samples(format_, src, file_format_, bytes_.data(), samples, i32_.data());
        bytes = bytes_.data();
    }
    if (!write_full(fd_, bytes, samples * format_width(file_format_))) {
        throw tool_error("cannot write " + label_ + ": " + std::strerror(errno));
    }
}

void wav_writer::write(const void *src, size_t frames)
{
    if (behind_) {
        behind_->wait();  // in the order handed over
    }
    put(src, frames);
    frames_ += frames;
}

// Returns while the block is still being written. A failure is rethrown by the wait in the next
// write or in finish(), so a normal return does not yet mean the samples are out.
void wav_writer::write_block(std::vector<uint8_t> &block, size_t frames)
{
    if (!behind_) {
        behind_ = std::make_unique<io_worker>();
    }
    behind_->wait();
    behind_block_.swap(block);
    // The caller gets back the previous buffer at the size it handed over; its contents are
    // leftovers to be overwritten.
    block.resize(behind_block_.size());
    // Counted at hand-over on the caller's thread, so the total includes a block still in flight.
    // The job itself does not touch frames_.
    frames_ += frames;
    behind_->start([this, frames] { put(behind_block_.data(), frames); });
}

// Writes without counting: on the caller's thread or write_block's.
void wav_writer::put(const void *src, size_t frames)
{
    const size_t samples = frames * channels_;
    if (file_ == nullptr) {
        write_stream(src, samples);
        return;
    }
    sf_count_t done;
    if (format_ == AUDIO_FORMAT_PCM_FLOAT) {
        done = sf_writef_float(file_, static_cast<const float *>(src),
                               static_cast<sf_count_t>(frames));
    } else if (format_ == AUDIO_FORMAT_PCM_16_BIT) {
        done = sf_writef_short(file_, static_cast<const short *>(src),
                               static_cast<sf_count_t>(frames));
    } else if (format_ == AUDIO_FORMAT_PCM_32_BIT) {
        done = sf_writef_int(file_, static_cast<const int *>(src), static_cast<sf_count_t>(frames));
    } else {
        // The remaining formats are widened to full range, and libsndfile reduces them to the
        // file's own width.
        i32_.resize(samples);
        chain_to_i32(format_, src, i32_.data(), samples);
        done = sf_writef_int(file_, i32_.data(), static_cast<sf_count_t>(frames));
    }
    if (done != static_cast<sf_count_t>(frames)) {
        throw tool_error("cannot write " + label_ + ": " + sf_strerror(file_));
    }
}

// The order matters: the target is replaced only after the data has been closed without error.
void wav_writer::close()
{
    finish();
    commit();
}

void wav_writer::finish()
{
    // Already finished or discarded, so a second call does nothing.
    if (file_ == nullptr && fd_ < 0) {
        return;
    }
    if (behind_) {
        try {
            behind_->wait();
        } catch (...) {
            // The block was lost, so the partial output is removed before the error goes on to the
            // caller.
            discard();
            throw;
        }
    }
    if (header_left_ > 0) {
        write_stream(nullptr, 0);  // an empty stream still has its header
    }
    // Both members are cleared before anything can throw, so the destructor will neither close
    // them again nor rename a failed file into place.
    SNDFILE *f = file_;
    file_ = nullptr;
    bool ok = f == nullptr || sf_close(f) == 0;
    const int fd = fd_;
    fd_ = -1;
    // The close stands before `ok` so that it runs even when sf_close has failed; the other way
    // round the descriptor would leak.
    ok = (!own_fd_ || ::close(fd) == 0) && ok;
    if (!ok) {
        if (!temp_.empty()) {
            unlink(temp_.c_str());
            temp_.clear();
        }
        throw tool_error("cannot write " + label_ + ": closing failed");
    }
}

// Does nothing when the output was written in place. Call it after finish(), since rename gives
// the file its final name whether or not its data is complete.
void wav_writer::commit()
{
    if (!temp_.empty()) {
        if (rename(temp_.c_str(), path_.c_str()) != 0) {
            const std::string why = std::strerror(errno);
            unlink(temp_.c_str());
            temp_.clear();
            throw tool_error("cannot write " + path_ + ": " + why);
        }
        temp_.clear();
    }
}

// Drops the output where the destructor would keep it: the temporary file is removed and the
// target stays as it was. What has already gone to a pipe, a device or standard output cannot be
// taken back. A second call finds nothing to do.
void wav_writer::discard()
{
    behind_.reset();  // a block being written uses the file
    if (file_ != nullptr) {
        sf_close(file_);
        file_ = nullptr;
    }
    if (own_fd_ && fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = -1;
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        temp_.clear();
    }
}

}  // namespace algtool
