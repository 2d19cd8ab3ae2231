// Value names of the store file, sample conversion between WAV files and
// the chain's formats, and WAV reading and writing through libsndfile.
#ifndef ALGCHAIN_TOOL_PCM_H
#define ALGCHAIN_TOOL_PCM_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algchain.h"
#include "algchain_host.h"
#include "audio_path.h"
#include "io_worker.h"

typedef struct sf_private_tag SNDFILE;

namespace algtool {

// The store file's names (sample rates, formats, periods, interlace), as
// the library reads them.
using name_value = alg_value_name;
static constexpr const auto &sample_rate_names = alg_sample_rate_names;
static constexpr const auto &format_names = alg_format_names;
static constexpr const auto &period_names = alg_period_names;
static constexpr const auto &interlace_names = alg_interlace_names;

// Exact, case-sensitive lookup; false when the name is not in the table.
template <size_t N>
bool lookup_name(const name_value (&table)[N], const std::string &name, uint32_t &value)
{
    for (const auto &e : table) {
        if (name == e.name) {
            value = e.value;
            return true;
        }
    }
    return false;
}

// "PCM_16_BIT" for 1, ... (the format name without "AUDIO_FORMAT_");
// "format 9" for unknown codes.
std::string format_short_name(uint32_t format);

// The positional channel mask of n channels (1 -> 0x1, 2 -> 0x3), 0 for
// counts outside 1..24.
uint32_t channel_mask_of(uint32_t channels);

// Bytes per sample of a chain format, 0 for unknown codes.
uint32_t format_width(uint32_t format);

// Conversions between the chain's integer sample formats and 32-bit
// integers scaled to full range (a 16-bit sample s is s << 16), the form in
// which libsndfile hands out and takes integer samples. Exact where the
// width allows; values beyond a target's range are clipped. 8-bit samples
// are unsigned, the 8.24 format has 23 fractional bits, 24-bit packed is
// little-endian. A float source or target (AUDIO_FORMAT_PCM_FLOAT) is scaled
// by 2^31, for completeness; the WAV paths move floats as floats.
void chain_from_i32(uint32_t format, const int32_t *src, void *dst, size_t count);
void chain_to_i32(uint32_t format, const void *src, int32_t *dst, size_t count);

struct wav_info {
    uint32_t rate = 0;
    uint32_t channels = 0;
    uint64_t frames = 0;
    int sf_format = 0;        // libsndfile's format word
    uint32_t alg_format = 0;  // the chain format that fits the file's samples
};

// Reads a sound file period by period in a chain format: a file or named
// pipe by path, standard input as "-", headerless samples under --raw (see
// is_raw_path).
class wav_reader {
public:
    // Throws tool_error.
    explicit wav_reader(const std::string &path, const raw_arg &raw = {});
    ~wav_reader();
    wav_reader(const wav_reader &) = delete;
    wav_reader &operator=(const wav_reader &) = delete;

    // info().frames is 0 for a stream whose length is not known before its
    // end (a WAV with open lengths, raw samples).
    const wav_info &info() const { return info_; }
    // What messages name: the path, or "stdin".
    const std::string &path() const { return label_; }
    // Frames the header declares beyond those the source held: a truncated
    // file, or a stream that ended early (known once it has been read to
    // its end). 0 when complete or when no length was declared.
    int64_t missing_frames() const;
    uint64_t frames_read() const { return read_; }
    // Raw samples: the bytes of a last, incomplete frame, dropped.
    size_t dropped_bytes() const { return dropped_; }
    // Reads up to `frames` frames into dst, converted to `format`; the rest
    // of dst up to `frames` is zero-filled. Returns the frames read (0 at the
    // end of the file). Throws tool_error on a read error.
    size_t read(void *dst, uint32_t format, size_t frames);
    // As read into `block` (of `frames` frames), with the block after it
    // read ahead on a thread of its own: `block` is swapped with the one
    // read ahead, so that no sample is copied and the next read overlaps
    // the caller's work. The same format and frames every call.
    size_t read_block(std::vector<uint8_t> &block, uint32_t format, size_t frames);

private:
    void read_ahead(size_t bytes, uint32_t format, size_t frames);
    void open_sound(const std::string &fd_path);
    void release() noexcept;
    size_t read_raw(void *dst, uint32_t format, size_t frames);
    size_t read_sound(void *dst, uint32_t format, size_t frames);

    std::string label_;
    int fd_ = -1;
    bool own_fd_ = false;
    bool streamed_ = false;  // no regular file: the length is known at the end
    raw_arg raw_;            // set: headerless samples
    SNDFILE *file_ = nullptr;
    wav_info info_;
    int64_t missing_ = 0;    // a regular file's, from its chunks
    uint64_t declared_ = 0;  // a stream's header length; 0 when left open
    uint64_t read_ = 0;
    size_t dropped_ = 0;
    bool ended_ = false;
    std::vector<int32_t> i32_;
    std::vector<uint8_t> bytes_;
    std::vector<uint8_t> ahead_block_;  // read_block's next block
    size_t ahead_frames_ = 0;
    std::unique_ptr<io_worker> ahead_;  // first to go: it uses the rest
};

// The frames the data chunk of a RIFF WAV file declares and those the file
// holds, for frames of `block_align` bytes; false when it is no plain WAV.
bool wav_data_frames(const std::string &path, uint32_t block_align, uint64_t &declared,
                     uint64_t &present);

// Writes a sound file whose sample type follows a chain format: WAV, or the
// type the name's extension gives (output_type_of); standard output as "-";
// headerless samples under --raw. A WAV on a pipe or device is written as
// sox writes one there, its lengths left open.
class wav_writer {
public:
    // Throws tool_error when the file cannot be created or its type cannot
    // hold the samples.
    wav_writer(const std::string &path, uint32_t rate, uint32_t channels, uint32_t format,
               const raw_arg &raw = {});
    ~wav_writer();
    wav_writer(const wav_writer &) = delete;
    wav_writer &operator=(const wav_writer &) = delete;

    // Writes `frames` frames of `src`, which holds samples of the format given
    // at construction. Throws tool_error on a write error.
    void write(const void *src, size_t frames);
    // As write, on a thread of its own: `block` is swapped with the block
    // handed over before (which is written by then; its contents are
    // stale), so that the caller fills the next while this one is written.
    // An error shows at the next call or at finish.
    void write_block(std::vector<uint8_t> &block, size_t frames);
    // Closes the file; throws tool_error when the last write fails.
    void close();  // finish, then commit
    // Closes the file and keeps it under its temporary name, so that a run
    // renames all its outputs into place together (commit) or none.
    void finish();
    // Renames the finished file into place; throws tool_error.
    void commit();
    // Closes the file and deletes it if this writer created it (after a
    // failed run); an output written in place (a device, a link) stays.
    void discard();
    uint64_t frames() const { return frames_; }
    // The temporary file being written until close renames it; empty when
    // the output is written in place and is not this writer's to remove.
    const std::string &temp_path() const { return temp_; }
    // What messages name: the path, or "stdout".
    const std::string &path() const { return label_; }
    // The file's sample type, as wav_subtype_name gives it ("PCM_24").
    const char *sample_type() const;

private:
    int open_target();
    void attach(int fd, uint32_t rate);
    [[noreturn]] void fail(const std::string &why);
    void write_stream(const void *src, size_t samples);
    void put(const void *src, size_t frames);

    std::string path_, label_;
    std::string temp_;  // written here, renamed to path_ at close
    output_type type_;
    SNDFILE *file_ = nullptr;
    int fd_ = -1;          // written without libsndfile (a stream, raw samples)
    bool own_fd_ = false;  // fd_ is closed here
    uint8_t header_[44] = {};
    size_t header_left_ = 0;  // bytes of a stream's WAV header not yet written
    uint32_t channels_;
    uint32_t format_;
    uint32_t file_format_ = 0;  // the chain format fd_ takes
    int subtype_ = 0;
    uint64_t frames_ = 0;
    std::vector<int32_t> i32_;
    std::vector<uint8_t> bytes_;
    std::vector<uint8_t> behind_block_;  // write_block's block being written
    std::unique_ptr<io_worker> behind_;  // first to go: it uses the rest
};

// The WAV sample type of a libsndfile format word, for messages: "PCM_16".
const char *wav_subtype_name(int sf_format);
// The WAV sample type that wav_writer uses for a chain format.
const char *wav_subtype_for(uint32_t format);

}  // namespace algtool

#endif
