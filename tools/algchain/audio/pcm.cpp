#include "pcm.h"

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
    return (1u << channels) - 1;
}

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

constexpr int32_t q23_max = (1 << 23) - 1;
constexpr int32_t q23_min = -(1 << 23);

// Shifts without relying on signed left-shift semantics.
inline int32_t shl(int32_t v, unsigned bits)
{
    return static_cast<int32_t>(static_cast<uint32_t>(v) << bits);
}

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

void chain_from_i32(uint32_t format, const int32_t *src, void *dst, size_t count)
{
    auto *bytes = static_cast<uint8_t *>(dst);
    switch (format) {
    case AUDIO_FORMAT_PCM_16_BIT:
        each_from_i32(src, static_cast<int16_t *>(dst), count,
                      [](int32_t v) { return static_cast<int16_t>(v >> 16); });
        break;
    case AUDIO_FORMAT_PCM_8_BIT:
        each_from_i32(src, bytes, count,
                      [](int32_t v) { return static_cast<uint8_t>((v >> 24) + 128); });
        break;
    case AUDIO_FORMAT_PCM_32_BIT: std::memcpy(dst, src, count * 4); break;
    case AUDIO_FORMAT_PCM_8_24_BIT:
        each_from_i32(src, static_cast<int32_t *>(dst), count, [](int32_t v) { return v >> 8; });
        break;
    case AUDIO_FORMAT_PCM_FLOAT:
        each_from_i32(src, static_cast<float *>(dst), count,
                      [](int32_t v) { return static_cast<float>(v * (1.0 / 2147483648.0)); });
        break;
    case AUDIO_FORMAT_PCM_24_BIT_PACKED:
        for (size_t i = 0; i < count; i++) {
            const auto u = static_cast<uint32_t>(src[i]) >> 8;
            bytes[3 * i] = static_cast<uint8_t>(u);
            bytes[3 * i + 1] = static_cast<uint8_t>(u >> 8);
            bytes[3 * i + 2] = static_cast<uint8_t>(u >> 16);
        }
        break;
    default: return;
    }
}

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
    default: return "other";
    }
}

const char *wav_subtype_for(uint32_t format)
{
    return wav_subtype_name(sf_subtype_of(format));
}

wav_reader::wav_reader(const std::string &path) : path_(path)
{
    SF_INFO sfi{};
    file_ = sf_open(path.c_str(), SFM_READ, &sfi);
    if (file_ == nullptr) {
        throw tool_error("cannot read " + path + ": " + sf_strerror(nullptr));
    }
    if (sfi.samplerate <= 0 || sfi.channels <= 0) {
        sf_close(file_);
        throw tool_error("cannot read " + path + ": no sample rate or channels");
    }
    info_.rate = static_cast<uint32_t>(sfi.samplerate);
    info_.channels = static_cast<uint32_t>(sfi.channels);
    info_.frames = sfi.frames > 0 ? static_cast<uint64_t>(sfi.frames) : 0;
    info_.sf_format = sfi.format;
    info_.alg_format = alg_format_of(sfi.format);
    if ((sfi.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
        int width = 0;
        switch (sfi.format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_U8: width = 1; break;
        case SF_FORMAT_PCM_16: width = 2; break;
        case SF_FORMAT_PCM_24: width = 3; break;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT: width = 4; break;
        case SF_FORMAT_DOUBLE: width = 8; break;
        default: break;
        }
        uint64_t declared = 0, present = 0;
        if (width > 0 &&
            wav_data_frames(path, static_cast<uint32_t>(width) * info_.channels, declared,
                            present) &&
            declared > present) {
            missing_ = static_cast<int64_t>(declared - present);
        }
    }
    if (is_float_file(sfi.format)) {
        // Integer reads of a float file are scaled to full range, not cast.
        sf_command(file_, SFC_SET_SCALE_FLOAT_INT_READ, nullptr, SF_TRUE);
    }
}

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
            present = static_cast<uint64_t>(std::max(0L, size - (at + 8))) / block_align;
            return true;
        }
        at += 8 + static_cast<long>(len) + (len & 1u);
    }
    return false;
}

wav_reader::~wav_reader()
{
    if (file_ != nullptr) {
        sf_close(file_);
    }
}

size_t wav_reader::read(void *dst, uint32_t format, size_t frames)
{
    const size_t samples = frames * info_.channels;
    const uint32_t width = format_width(format);
    sf_count_t got;
    if (format == AUDIO_FORMAT_PCM_FLOAT) {
        got = sf_readf_float(file_, static_cast<float *>(dst), static_cast<sf_count_t>(frames));
    } else if (format == AUDIO_FORMAT_PCM_16_BIT) {
        // libsndfile's 16-bit samples are the chain's: no second pass.
        got = sf_readf_short(file_, static_cast<short *>(dst), static_cast<sf_count_t>(frames));
    } else if (format == AUDIO_FORMAT_PCM_32_BIT) {
        got = sf_readf_int(file_, static_cast<int *>(dst), static_cast<sf_count_t>(frames));
    } else {
        i32_.resize(samples);
        got = sf_readf_int(file_, i32_.data(), static_cast<sf_count_t>(frames));
        if (got > 0) {
            chain_from_i32(format, i32_.data(), dst, static_cast<size_t>(got) * info_.channels);
        }
    }
    if (got < 0 || sf_error(file_) != SF_ERR_NO_ERROR) {
        throw tool_error("cannot read " + path_ + ": " + sf_strerror(file_));
    }
    const size_t done = static_cast<size_t>(got);
    if (done < frames) {
        // Silence of the format: unsigned 8-bit samples rest at 128.
        std::memset(static_cast<uint8_t *>(dst) + done * info_.channels * width,
                    format == AUDIO_FORMAT_PCM_8_BIT ? 0x80 : 0,
                    (frames - done) * info_.channels * width);
    }
    return done;
}

wav_writer::wav_writer(const std::string &path, uint32_t rate, uint32_t channels, uint32_t format)
    : path_(path), channels_(channels), format_(format)
{
    SF_INFO sfi{};
    sfi.samplerate = static_cast<int>(rate);
    sfi.channels = static_cast<int>(channels);
    sfi.format = SF_FORMAT_WAV | sf_subtype_of(format);
    if (sf_subtype_of(format) == 0 || !sf_format_check(&sfi)) {
        throw tool_error("cannot write " + path + ": no WAV form for " + std::to_string(rate) +
                         " Hz, " + std::to_string(channels) + " channel(s), " +
                         format_short_name(format));
    }
    // A regular file (or a new one) is written beside itself under a
    // temporary name and renamed over at close: a failed run never leaves
    // half a file, and overwriting does not wait for the old one's
    // write-back. Anything else (a device, a pipe, a link) is written as it is.
    struct stat st {};
    const bool exists = lstat(path.c_str(), &st) == 0;
    if (!exists || S_ISREG(st.st_mode)) {
        const size_t slash = path.rfind('/');
        const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
        const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
        std::string name = dir + "." + base + ".algchain-XXXXXX";
        const int fd = mkstemp(name.data());
        if (fd < 0) {
            throw tool_error("cannot write " + path + ": " + std::strerror(errno));
        }
        temp_ = std::move(name);  // owned from here, without an allocation
        // mkstemp makes 0600 whatever the umask; the rename then gives the
        // output that mode. It gets the mode a plain create would give it,
        // or the mode of the file it replaces.
        mode_t mode = st.st_mode & 07777;
        if (!exists) {
            const mode_t mask = umask(0);
            umask(mask);
            mode = 0666 & ~mask;
        }
        if (fchmod(fd, mode) != 0) {
            const std::string why = std::strerror(errno);
            ::close(fd);
            unlink(temp_.c_str());
            temp_.clear();
            throw tool_error("cannot write " + path + ": " + why);
        }
        file_ = sf_open_fd(fd, SFM_WRITE, &sfi, SF_TRUE);
        if (file_ == nullptr) {
            ::close(fd);
            unlink(temp_.c_str());
            throw tool_error("cannot write " + path + ": " + sf_strerror(nullptr));
        }
        return;
    }
    file_ = sf_open(path.c_str(), SFM_WRITE, &sfi);
    if (file_ == nullptr) {
        throw tool_error("cannot write " + path + ": " + sf_strerror(nullptr));
    }
}

wav_writer::~wav_writer()
{
    // As close() without its report: the file is kept.
    if (file_ != nullptr) {
        sf_close(file_);
        if (!temp_.empty() && rename(temp_.c_str(), path_.c_str()) != 0) {
            unlink(temp_.c_str());
        }
    }
}

void wav_writer::write(const void *src, size_t frames)
{
    const size_t samples = frames * channels_;
    sf_count_t put;
    if (format_ == AUDIO_FORMAT_PCM_FLOAT) {
        put = sf_writef_float(file_, static_cast<const float *>(src),
                              static_cast<sf_count_t>(frames));
    } else if (format_ == AUDIO_FORMAT_PCM_16_BIT) {
        put = sf_writef_short(file_, static_cast<const short *>(src),
                              static_cast<sf_count_t>(frames));
    } else if (format_ == AUDIO_FORMAT_PCM_32_BIT) {
        put = sf_writef_int(file_, static_cast<const int *>(src), static_cast<sf_count_t>(frames));
    } else {
        i32_.resize(samples);
        chain_to_i32(format_, src, i32_.data(), samples);
        put = sf_writef_int(file_, i32_.data(), static_cast<sf_count_t>(frames));
    }
    if (put != static_cast<sf_count_t>(frames)) {
        throw tool_error("cannot write " + path_ + ": " + sf_strerror(file_));
    }
    frames_ += frames;
}

void wav_writer::close()
{
    finish();
    commit();
}

void wav_writer::finish()
{
    if (file_ == nullptr) {
        return;
    }
    SNDFILE *f = file_;
    file_ = nullptr;
    if (sf_close(f) != 0) {
        if (!temp_.empty()) {
            unlink(temp_.c_str());
            temp_.clear();
        }
        throw tool_error("cannot write " + path_ + ": closing failed");
    }
}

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

void wav_writer::discard()
{
    if (file_ != nullptr) {
        sf_close(file_);
        file_ = nullptr;
    }
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        temp_.clear();
    }
}

}  // namespace algtool
