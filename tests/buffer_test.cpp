/*
 * Tests the buffer calls of algchain: creating and destroying a slot's buffer, copying caller data
 * into and out of it, and copying one buffer record to another. Tables of cases feed the
 * parameterised tests, and single tests cover the sequences that need several calls on one slot. A
 * typical test prepares a slot or record, starts a log_capture just before the call, then compares
 * the result, the log lines and the bytes. Destinations are filled with a guard byte and sources
 * with a pattern that avoids it, so a byte written outside the permitted range shows up.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "alg_cfg_builder.h"
#include "algchain.h"
#include "buffer/alg_buffer_internal.h"
#include "failing_alloc.h"
#include "log_capture.h"

namespace {

using algtest::log_capture;

// Destination bytes are set to this before a copy, so any that still hold it were not written.
// pattern() must not produce it, or a copied byte could pass for an untouched one.
constexpr unsigned char guard = 0x5A;

// One expected log line. expect_lines compares all four fields, so a change of wording in the
// library has to be repeated in the tables.
struct logged {
    LogLevel level;
    std::string tag;
    std::string step;
    std::string text;
};

// The captured lines must match in number and order, so an empty list asserts silence. A wrong
// count returns from this helper only: the calling test carries on with its remaining checks.
void expect_lines(const log_capture &logs, const std::vector<logged> &want)
{
    auto lines = logs.lines();
    // This must stop the helper, because the loop indexes want by the number of captured lines.
    ASSERT_EQ(lines.size(), want.size());
    for (size_t i = 0; i < lines.size(); i++) {
        EXPECT_EQ(lines[i].level, want[i].level) << i;
        EXPECT_EQ(lines[i].tag, want[i].tag) << i;
        EXPECT_EQ(lines[i].step, want[i].step) << i;
        EXPECT_EQ(lines[i].text, want[i].text) << i;
    }
}

// The 20 ms period at 48 kHz that every case here shares.
constexpr algtest::cfg_builder at_48k()
{
    // The rate and period give 48000 * 0.020 = 960 frames, yet the cases set frames themselves:
    // creation takes period_size as it stands, as the period_size_not_derived case shows.
    return algtest::cfg().rate(48000).period_us(20000);
}

const alg_cfg stereo16 =
    at_48k().channels(2).format(AUDIO_FORMAT_PCM_16_BIT).frames(960);  // 3840 bytes

// A slot that owns its buffer for the test's lifetime.
struct owned_slot {
    // Zeroed, so buffer starts out null and the destructor also works for a slot that was never
    // filled.
    alg_buffer_slot slot{};
    // Sets the configuration but allocates nothing; the test calls create_alg_buffer itself.
    // Several tests change slot.cfg afterwards to make it disagree with the buffer.
    explicit owned_slot(const alg_cfg &cfg) { slot.cfg = cfg; }
    // Runs on an early return from a failed ASSERT as well, so the buffer is released on that path
    // too.
    ~owned_slot() { destroy_alg_buffer(&slot.buffer); }
};

// Checks the half-open range from..to. An empty range gives true, which the cases that overwrite
// the whole destination rely on.
bool all_bytes(const void *p, size_t from, size_t to, unsigned char v)
{
    const auto *b = static_cast<const unsigned char *>(p);
    for (size_t i = from; i < to; i++) {
        if (b[i] != v) {
            return false;
        }
    }
    return true;
}

// create_alg_buffer: the record it makes and the lines it logs.
struct create_case {
    const char *name;
    alg_cfg cfg;
    int32_t result;
    // Samples over all channels, not frames: 960 stereo frames give 1920. The refused cases hold 0
    // here, which also switches off the dirtying step in the test.
    uint32_t count;
    uint32_t byte_width;
    std::vector<logged> lines;
};

// A size of zero is what makes creation refuse, and a zero factor from the frames, the channels or
// an unknown format leads there. The 441-frame case gives 441 * 3 = 1323 bytes, the one size here
// that is not a multiple of 64.
const create_case create_cases[] = {
    {"stereo_16bit", stereo16, 0, 1920, 2, {}},
    {"mono_24bit_packed",
     at_48k().channels(1).format(AUDIO_FORMAT_PCM_24_BIT_PACKED).frames(441),
     0,
     441,
     3,
     {}},
    {"quad_float", at_48k().channels(4).format(AUDIO_FORMAT_PCM_FLOAT).frames(480), 0, 1920, 4, {}},
    {"period_size_not_derived",
     at_48k().channels(2).format(AUDIO_FORMAT_PCM_16_BIT).frames(0),
     -22,
     0,
     0,
     {{LOG_ERROR, "alg_buffer", "create_alg_buffer", "buffer_size error 0"}}},
    {"format_0",
     at_48k().channels(2).format(0).frames(960),
     -22,
     0,
     0,
     {{LOG_ERROR, "alg_config", "get_byte_width", "un supported format 0x0"},
      {LOG_ERROR, "alg_buffer", "create_alg_buffer", "buffer_size error 0"}}},
    {"no_channels",
     at_48k().channels(0).format(AUDIO_FORMAT_PCM_16_BIT).frames(960),
     -22,
     0,
     0,
     {{LOG_ERROR, "alg_buffer", "create_alg_buffer", "buffer_size error 0"}}},
};

// GoogleTest finds this by argument type, so it has to stay in the namespace of the case struct.
// Without it a failure would print the object as raw bytes.
void PrintTo(const create_case &c, std::ostream *os)
{
    *os << c.name;
}

class create_buffer : public testing::TestWithParam<create_case> {};

TEST_P(create_buffer, fields_contents_and_lines)
{
    const create_case &c = GetParam();
    owned_slot s(c.cfg);
    // A marker that creation must leave alone; it is compared after the call.
    s.slot.reserved = 0x77;
    // Dirty the block the heap is likely to hand out next, so that the zero
    // check below sees the library's own fill.
    const size_t rounded = (size_t{c.count} * c.byte_width + 63) / 64 * 64;
    // The size is rounded up because aligned_alloc expects a multiple of the alignment: 1323 bytes
    // become 1344. Refused cases give 0 and have no block to dirty.
    if (rounded != 0) {
        void *dirty = std::aligned_alloc(64, rounded);
        std::memset(dirty, 0xA5, rounded);
        std::free(dirty);
    }
    // Started after the setup, so that it holds the lines of the creation call alone.
    log_capture logs;
    EXPECT_EQ(create_alg_buffer(&s.slot), c.result);
    expect_lines(logs, c.lines);
    EXPECT_EQ(s.slot.reserved, 0x77U);
    // Creation reads the configuration but must not write to it.
    EXPECT_EQ(std::memcmp(&s.slot.cfg, &c.cfg, sizeof(alg_cfg)), 0);
    // A refused slot must be left without a buffer, and the checks below would dereference it.
    if (c.result != 0) {
        EXPECT_EQ(s.slot.buffer, nullptr);
        return;
    }
    const alg_buffer *b = s.slot.buffer;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->count, c.count);
    EXPECT_EQ(b->byte_width, c.byte_width);
    EXPECT_EQ(b->size, c.count * c.byte_width);
    EXPECT_EQ(b->size, get_alg_buffer_size(&s.slot.cfg));
    // The range is in bytes of the record itself, not of its data.
    EXPECT_TRUE(all_bytes(b, 12, 16, 0)) << "padding is zero";
    ASSERT_NE(b->data, nullptr);
    // Whole cache lines from a line boundary, all zero.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b->data) % 64, 0U);
    // The range ends at the rounded size, so the 1323-byte case also checks the 21 bytes that fill
    // up its last cache line.
    EXPECT_TRUE(all_bytes(b->data, 0, rounded, 0));
}

// The case name becomes part of the test name, so names must be unique within the table and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(buffer, create_buffer, testing::ValuesIn(create_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(create_buffer_slot, null_slot_is_refused_without_a_line)
{
    log_capture logs;
    EXPECT_EQ(create_alg_buffer(nullptr), -22);
    EXPECT_TRUE(logs.lines().empty());
}

// The sanitizer build's leak checker sees whether the old buffer was released.
TEST(create_buffer_slot, replaces_a_buffer_the_slot_already_holds)
{
    owned_slot s(stereo16);
    ASSERT_EQ(create_alg_buffer(&s.slot), 0);
    // Leaves non-zero bytes in the old block, so that the zero check after the second creation
    // cannot pass on leftovers.
    std::memset(s.slot.buffer->data, guard, s.slot.buffer->size);
    // 480 frames * 1 channel * 4 bytes = 1920 bytes, half the size of the first buffer, so a kept
    // buffer would be noticed.
    s.slot.cfg = at_48k().channels(1).format(AUDIO_FORMAT_PCM_32_BIT).frames(480);
    ASSERT_EQ(create_alg_buffer(&s.slot), 0);
    EXPECT_EQ(s.slot.buffer->size, 1920U);
    EXPECT_EQ(s.slot.buffer->count, 480U);
    EXPECT_TRUE(all_bytes(s.slot.buffer->data, 0, 1920, 0));

    // A refused creation does not keep the earlier buffer: the slot ends up empty, not with its
    // old contents.
    s.slot.cfg.period_size = 0;
    EXPECT_EQ(create_alg_buffer(&s.slot), -22);
    EXPECT_EQ(s.slot.buffer, nullptr);
}

struct alloc_case {
    const char *name;
    // Which allocation within the call fails. The record is allocated first and its data second,
    // so failing the second one also covers the release of the record.
    int fail_at;
    const char *text;
};

const alloc_case alloc_cases[] = {
    {"record", 1, "allocate alg buffer failed"},
    {"data", 2, "allocate for process buffer failed"},
};

void PrintTo(const alloc_case &c, std::ostream *os)
{
    *os << c.name;
}

class create_buffer_alloc : public testing::TestWithParam<alloc_case> {};

TEST_P(create_buffer_alloc, failure_gives_enomem_and_leaves_no_buffer)
{
    owned_slot s(stereo16);
    ASSERT_EQ(create_alg_buffer(&s.slot), 0);  // the failed call releases this one first
    log_capture logs;
    // The failure is armed for this one call. The result is stored and the failure disarmed before
    // any EXPECT runs, since the test framework allocates memory too.
    algtest::failing_alloc::fail_alloc(GetParam().fail_at);
    const int32_t r = create_alg_buffer(&s.slot);
    algtest::failing_alloc::fail_alloc(0);
    EXPECT_EQ(r, -12);
    EXPECT_EQ(s.slot.buffer, nullptr);
    expect_lines(logs, {{LOG_ERROR, "alg_buffer", "create_alg_buffer", GetParam().text}});
}

INSTANTIATE_TEST_SUITE_P(buffer, create_buffer_alloc, testing::ValuesIn(alloc_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(destroy_buffer, clears_the_pointer_and_tolerates_null)
{
    owned_slot s(stereo16);
    log_capture logs;
    // The slot was never filled, so this passes the address of a null pointer.
    destroy_alg_buffer(&s.slot.buffer);
    EXPECT_EQ(s.slot.buffer, nullptr);

    ASSERT_EQ(create_alg_buffer(&s.slot), 0);
    // The slot's own address is the address of its buffer pointer.
    destroy_alg_buffer(reinterpret_cast<alg_buffer **>(&s.slot));
    EXPECT_EQ(s.slot.buffer, nullptr);
    // A second destroy is harmless because the first one set the pointer to null.
    destroy_alg_buffer(&s.slot.buffer);
    EXPECT_EQ(s.slot.buffer, nullptr);
    EXPECT_TRUE(logs.lines().empty());
}

// The data copies over a 3840-byte slot whose data holds the guard pattern.
// `arg` is the length (into the buffer) or the capacity (out of it).
struct data_case {
    const char *name;
    bool into;  // copy_data_to_alg_buffer, else copy_data_from_alg_buffer
    uint32_t arg;
    bool null_data;  // null source or destination pointer
    // A successful copy returns the size given by the slot's configuration, not the bytes moved:
    // to_part copies 100 bytes and gets 3840.
    int32_t result;
    uint32_t touched;  // bytes of the destination that take the source's bytes
    std::vector<logged> lines;
};

// The limit works in opposite directions. Copying in refuses a length above 3840, so 3841 fails;
// copying out refuses a capacity below 3840, so 3839 fails. Both give -5 with a line, while a zero
// size or a null pointer gives -22 silently.
const data_case data_cases[] = {
    {"to_part", true, 100, false, 3840, 100, {}},
    {"to_whole", true, 3840, false, 3840, 3840, {}},
    {"to_one_too_many",
     true,
     3841,
     false,
     -5,
     0,
     {{LOG_ERROR, "alg_buffer", "copy_data_to_alg_buffer",
       "alg buffer size not enough, in size 3841, dest buffer size 3840"}}},
    {"to_zero_len", true, 0, false, -22, 0, {}},
    {"to_null_src", true, 100, true, -22, 0, {}},
    {"from_roomy", false, 4096, false, 3840, 3840, {}},
    {"from_exact", false, 3840, false, 3840, 3840, {}},
    {"from_one_short",
     false,
     3839,
     false,
     -5,
     0,
     {{LOG_ERROR, "alg_buffer", "copy_data_from_alg_buffer",
       "out buffer size not enough, in_size 3839, buffer size 3840"}}},
    {"from_zero_capacity", false, 0, false, -22, 0, {}},
    {"from_null_dst", false, 4096, true, -22, 0, {}},
};

void PrintTo(const data_case &c, std::ostream *os)
{
    *os << c.name;
}

class data_copy : public testing::TestWithParam<data_case> {};

// Fills with i * 7 + 1 (never the guard) so that moved bytes are recognisable.
std::vector<unsigned char> pattern(size_t n)
{
    // The value depends on the index alone, so a shorter pattern is a prefix of a longer one and
    // can be compared with the start of a copy.
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; i++) {
        v[i] = static_cast<unsigned char>(i * 7 + 1);
        // At i = 159 the sum is 1114, which is 0x5A in a byte and equals the guard, so 0 takes its
        // place. The same happens every 256 bytes.
        if (v[i] == guard) {
            v[i] = 0;
        }
    }
    return v;
}

TEST_P(data_copy, touches_exactly_the_bytes_it_may)
{
    const data_case &c = GetParam();
    owned_slot s(stereo16);
    ASSERT_EQ(create_alg_buffer(&s.slot), 0);
    auto *data = static_cast<unsigned char *>(s.slot.buffer->data);
    // Larger than the 3841 bytes of the over-long case, so the caller's vector really has as many
    // bytes as that case claims.
    constexpr size_t outer = 4096;  // room on the caller's side

    std::vector<unsigned char> caller;
    int32_t r;
    log_capture logs;
    // The guard goes to whichever side is the destination: the slot's data when copying in, the
    // caller's vector when copying out.
    if (c.into) {
        std::memset(data, guard, 3840);
        caller = pattern(outer);
        r = copy_data_to_alg_buffer(&s.slot, c.null_data ? nullptr : caller.data(), c.arg);
    } else {
        const auto src = pattern(3840);
        std::memcpy(data, src.data(), 3840);
        caller.assign(outer, guard);
        r = copy_data_from_alg_buffer(&s.slot, c.null_data ? nullptr : caller.data(), c.arg);
    }
    EXPECT_EQ(r, c.result);
    expect_lines(logs, c.lines);

    const auto expected = pattern(c.touched);
    const unsigned char *dst = c.into ? data : caller.data();
    const size_t dst_size = c.into ? 3840 : outer;
    // A refused case expects no bytes, and an empty vector may have a null data pointer, which
    // memcmp must not be given.
    if (c.touched > 0) {
        EXPECT_EQ(std::memcmp(dst, expected.data(), c.touched), 0);
    }
    EXPECT_TRUE(all_bytes(dst, c.touched, dst_size, guard)) << "bytes past the copy changed";
    if (!c.into) {
        EXPECT_EQ(std::memcmp(data, pattern(3840).data(), 3840), 0) << "source changed";
    }
    // Even a partial copy leaves the record as it was, unlike copy_alg_buffer, which lowers the
    // count of its destination.
    EXPECT_EQ(s.slot.buffer->size, 3840U);
    EXPECT_EQ(s.slot.buffer->count, 1920U);
}

INSTANTIATE_TEST_SUITE_P(buffer, data_copy, testing::ValuesIn(data_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(data_copy_slot, null_slot_or_empty_slot_is_refused_without_a_line)
{
    // The configuration is valid and just the buffer is absent, so a refusal cannot be blamed on a
    // bad size.
    alg_buffer_slot empty{};
    empty.cfg = stereo16;
    unsigned char bytes[16] = {};
    log_capture logs;
    EXPECT_EQ(copy_data_to_alg_buffer(nullptr, bytes, sizeof(bytes)), -22);
    EXPECT_EQ(copy_data_from_alg_buffer(nullptr, bytes, sizeof(bytes)), -22);
    EXPECT_EQ(copy_data_to_alg_buffer(&empty, bytes, sizeof(bytes)), -22);
    // The capacity is stated as 4096 because 16 would also be too small for the configured 3840
    // bytes; this way the absent buffer is the reason for the refusal.
    EXPECT_EQ(copy_data_from_alg_buffer(&empty, bytes, 4096), -22);
    EXPECT_TRUE(logs.lines().empty());
}

// A slot whose configuration claims more than its buffer holds (a shared
// buffer whose sharers disagree on period_size): the copy is refused by the
// bounds check instead of running past data. The sanitizer build checks the
// heap bounds; here the result, the line and the caller's bytes are checked.
TEST(data_copy_slot, configuration_larger_than_its_buffer_never_reaches_past_data)
{
    owned_slot s(at_48k().channels(2).format(AUDIO_FORMAT_PCM_16_BIT).frames(480));  // 1920 bytes
    ASSERT_EQ(create_alg_buffer(&s.slot), 0);
    s.slot.cfg = stereo16;  // claims 3840
    const auto src = pattern(3840);

    log_capture logs;
    // A length of 3840 passes the comparison with the configured size and is stopped by the bounds
    // check against the real 1920 bytes. That check's positive code is returned unchanged.
    EXPECT_EQ(copy_data_to_alg_buffer(&s.slot, src.data(), 3840), 406);  // ESNOSPC
    expect_lines(logs, {{LOG_ERROR, "alg_buffer", "copy_data_to_alg_buffer",
                         "copy data failed with 406 returned"}});

    // What fits the buffer is still copied; the result is the configured size.
    logs.clear();
    EXPECT_EQ(copy_data_to_alg_buffer(&s.slot, src.data(), 1920), 3840);
    EXPECT_EQ(std::memcmp(s.slot.buffer->data, src.data(), 1920), 0);

    std::vector<unsigned char> out(4096, guard);
    // The capacity covers the configured 3840 bytes, so the call gets as far as the bounds check.
    // The copy before it logged nothing, which the single expected line also confirms.
    EXPECT_EQ(copy_data_from_alg_buffer(&s.slot, out.data(), 4096), 406);
    expect_lines(logs, {{LOG_ERROR, "alg_buffer", "copy_data_from_alg_buffer",
                         "memcpy_s failed with 406 returned"}});
    EXPECT_TRUE(all_bytes(out.data(), 1920, 4096, guard));
}

TEST(data_copy_slot, configuration_smaller_than_its_buffer_uses_the_configuration)
{
    owned_slot s(stereo16);  // 3840 bytes
    ASSERT_EQ(create_alg_buffer(&s.slot), 0);
    s.slot.cfg = at_48k().channels(2).format(AUDIO_FORMAT_PCM_16_BIT).frames(480);  // claims 1920
    const auto src = pattern(3840);
    // The data would fit the 3840-byte buffer, but the length is compared with the configured 1920
    // bytes.
    EXPECT_EQ(copy_data_to_alg_buffer(&s.slot, src.data(), 3840), -5);
    EXPECT_EQ(copy_data_to_alg_buffer(&s.slot, src.data(), 1920), 1920);
    std::vector<unsigned char> out(4096, guard);
    EXPECT_EQ(copy_data_from_alg_buffer(&s.slot, out.data(), 4096), 1920);
    EXPECT_EQ(std::memcmp(out.data(), src.data(), 1920), 0);
    EXPECT_TRUE(all_bytes(out.data(), 1920, 4096, guard));
}

// copy_alg_buffer over hand-made records.
struct raw_buffer {
    std::vector<unsigned char> bytes;
    alg_buffer b{};
    raw_buffer(uint32_t count, uint32_t width, unsigned char fill)
        : bytes(size_t{count} * width, fill)
    {
        b.size = count * width;
        b.count = count;
        b.byte_width = width;
        b.data = bytes.data();
    }
};

TEST(copy_buffer, lowers_the_destination_count_and_then_refuses_a_larger_source)
{
    raw_buffer dst(1920, 2, guard);
    raw_buffer half(960, 2, 0);
    half.bytes = pattern(1920);
    half.b.data = half.bytes.data();

    log_capture logs;
    // Copies 960 * 2 = 1920 bytes and lowers the count to 960, while size keeps describing the
    // full 3840 bytes.
    EXPECT_EQ(copy_alg_buffer(&dst.b, &half.b), 0);
    EXPECT_EQ(dst.b.count, 960U);
    EXPECT_EQ(dst.b.size, 3840U);
    EXPECT_EQ(dst.b.byte_width, 2U);
    EXPECT_EQ(std::memcmp(dst.bytes.data(), half.bytes.data(), 1920), 0);
    EXPECT_TRUE(all_bytes(dst.bytes.data(), 1920, 3840, guard));
    expect_lines(logs,
                 {{LOG_INFO, "alg_buffer", "copy_alg_buffer", "dst buffer count updated to 960"}});

    raw_buffer full(1920, 2, 0x11);
    logs.clear();
    // The lowered count is now the limit: 1920 samples are refused although the storage would
    // still hold them.
    EXPECT_EQ(copy_alg_buffer(&dst.b, &full.b), -22);
    EXPECT_EQ(dst.b.count, 960U);
    EXPECT_TRUE(all_bytes(dst.bytes.data(), 1920, 3840, guard));
    expect_lines(logs, {{LOG_ERROR, "alg_buffer", "copy_alg_buffer",
                         "src data format [2 1920] mismatch with dst [2 960]"}});
}

struct copy_case {
    const char *name;
    // The logged text gives width before count, so a source of 960 samples of 2 bytes reads [2
    // 960].
    uint32_t src_count, src_width, dst_count, dst_width;
    int32_t result;
    uint32_t dst_count_after;
    std::vector<logged> lines;
};

// Widths must be equal, whatever the counts are. In width_4_into_2 both sides hold 3840 bytes and
// the copy is still refused.
const copy_case copy_cases[] = {
    {"equal_shapes", 1920, 2, 1920, 2, 0, 1920, {}},
    {"width_2_into_4",
     960,
     2,
     960,
     4,
     -22,
     960,
     {{LOG_ERROR, "alg_buffer", "copy_alg_buffer",
       "src data format [2 960] mismatch with dst [4 960]"}}},
    {"width_4_into_2",
     960,
     4,
     1920,
     2,
     -22,
     1920,
     {{LOG_ERROR, "alg_buffer", "copy_alg_buffer",
       "src data format [4 960] mismatch with dst [2 1920]"}}},
    // A zero-byte copy reaches the bounds check with a zero capacity: ESZEROL.
    {"empty_source",
     0,
     2,
     1920,
     2,
     401,
     0,
     {{LOG_INFO, "alg_buffer", "copy_alg_buffer", "dst buffer count updated to 0"},
      {LOG_ERROR, "alg_buffer", "copy_alg_buffer", "copy data failed 401"}}},
};

void PrintTo(const copy_case &c, std::ostream *os)
{
    *os << c.name;
}

class copy_buffer_shapes : public testing::TestWithParam<copy_case> {};

TEST_P(copy_buffer_shapes, result_count_bytes_and_lines)
{
    const copy_case &c = GetParam();
    raw_buffer src(c.src_count, c.src_width, 0);
    src.bytes = pattern(src.bytes.size());
    src.b.data = src.bytes.data();
    raw_buffer dst(c.dst_count, c.dst_width, guard);

    log_capture logs;
    EXPECT_EQ(copy_alg_buffer(&dst.b, &src.b), c.result);
    EXPECT_EQ(dst.b.count, c.dst_count_after);
    EXPECT_EQ(dst.b.size, c.dst_count * c.dst_width);
    expect_lines(logs, c.lines);
    // A failed copy must leave all destination bytes alone. For empty_source that holds even
    // though the count has already dropped to 0.
    const size_t copied = c.result == 0 ? src.bytes.size() : 0;
    if (copied > 0) {
        EXPECT_EQ(std::memcmp(dst.bytes.data(), src.bytes.data(), copied), 0);
    }
    EXPECT_TRUE(all_bytes(dst.bytes.data(), copied, dst.bytes.size(), guard));
}

INSTANTIATE_TEST_SUITE_P(buffer, copy_buffer_shapes, testing::ValuesIn(copy_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Each argument is null in turn while the other is valid, so both checks are exercised.
TEST(copy_buffer, null_records_are_refused_without_a_line)
{
    raw_buffer b(16, 2, 0);
    log_capture logs;
    EXPECT_EQ(copy_alg_buffer(nullptr, &b.b), -22);
    EXPECT_EQ(copy_alg_buffer(&b.b, nullptr), -22);
    EXPECT_TRUE(logs.lines().empty());
}

}  // namespace
