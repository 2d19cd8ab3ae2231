// Each log call hands the logger its format and that format's offset within
// the section "_hilog_" of libalgchain.so. Through the logger's capture sink,
// every line of a table of failures must carry an offset inside the section
// at which the library file holds exactly the format passed, and the format
// pointer must be the section's loaded address plus that offset.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "algchain.h"
#include "algchain_host.h"
#include "hilog.h"
#include "probe.h"
#include "probe_chains.h"

namespace {

using algtest::module_desc;

// What the logger received: the format pointer itself, beside its offset.
struct raw_line {
    // Kept as a pointer and not copied, because the test compares the address itself with the
    // section's loaded address.
    const char *format;
    unsigned int offset;
    std::string message;
};

// Registers itself as the logger's sink for as long as it lives. The sink holds the address of
// this object, so copying is disabled. Destruction clears the sink and does not restore an earlier
// one, so captures must not overlap.
class raw_capture {
public:
    raw_capture() { hilog_set_sink(&raw_capture::sink, this); }
    ~raw_capture() { hilog_set_sink(nullptr, nullptr); }
    raw_capture(const raw_capture &) = delete;
    raw_capture &operator=(const raw_capture &) = delete;
    const std::vector<raw_line> &lines() const { return lines_; }

private:
    static void sink(void *context, const hilog_record *r)
    {
        // A null message becomes an empty string, since building a std::string from a null pointer
        // is undefined.
        static_cast<raw_capture *>(context)->lines_.push_back(
            {r->format, r->format_offset, r->message != nullptr ? r->message : ""});
    }
    std::vector<raw_line> lines_;
};

// The library's "_hilog_" section: where it is loaded and what the file holds.
struct hilog_section {
    // Stays null when the section cannot be found, which the test asserts on before using it.
    const char *loaded = nullptr;
    std::vector<char> bytes;
};

// Asks the dynamic loader which file holds alg_chain_process and where it is mapped, then reads
// that file and walks its section headers for the name. Any failed step before the walk returns
// the empty result.
hilog_section find_section()
{
    hilog_section s;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&alg_chain_process), &info) == 0) {
        return s;
    }
    std::ifstream file(info.dli_fname, std::ios::binary);
    std::vector<char> elf((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (elf.size() < sizeof(Elf64_Ehdr)) {
        return s;
    }
    // The headers are copied out with memcpy because the char buffer gives no promise of suitable
    // alignment for the ELF structs.
    Elf64_Ehdr eh;
    std::memcpy(&eh, elf.data(), sizeof(eh));
    // The whole section header table must lie within the file before it is copied; a truncated
    // file ends the search here.
    if (eh.e_shoff + uint64_t{eh.e_shnum} * sizeof(Elf64_Shdr) > elf.size()) {
        return s;
    }
    std::vector<Elf64_Shdr> sh(eh.e_shnum);
    std::memcpy(sh.data(), elf.data() + eh.e_shoff, sh.size() * sizeof(Elf64_Shdr));
    const Elf64_Shdr &names = sh.at(eh.e_shstrndx);
    for (const Elf64_Shdr &h : sh) {
        // Section names are offsets into the string table section, whose own index comes from the
        // ELF header.
        const char *name = elf.data() + names.sh_offset + h.sh_name;
        if (std::strcmp(name, "_hilog_") == 0 && h.sh_offset + h.sh_size <= elf.size()) {
            // The memory address uses sh_addr and the file bytes use sh_offset. The two can differ
            // for the same section, so they must not be swapped.
            s.loaded = static_cast<const char *>(info.dli_fbase) + h.sh_addr;
            s.bytes.assign(elf.data() + h.sh_offset, elf.data() + h.sh_offset + h.sh_size);
        }
    }
    return s;
}

using algtest::probe_module;

class hilog_offset : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(chains_.open()); }
    void TearDown() override { chains_.close(); }

    // Writes the module list first, because alg_chain_init builds the chain from it. The check is
    // non-fatal since a fatal one cannot be used in a function that returns a value; callers
    // assert that the chain is not null.
    alg_chain *build(const std::vector<module_desc> &modules)
    {
        chains_.write(modules);
        int input = 0;
        alg_chain *chain = nullptr;
        EXPECT_EQ(alg_chain_init(&input, 0, &chain), 0);
        return chain;
    }

    algtest::probe_chains chains_;
};

TEST_F(hilog_offset, every_line_points_at_its_own_format_in_the_section)
{
    const hilog_section section = find_section();
    ASSERT_NE(section.loaded, nullptr);
    ASSERT_FALSE(section.bytes.empty());

    std::vector<uint8_t> block(8192, 1);
    uint8_t *in = block.data();
    // Input and output share one block, 4096 bytes each, which leaves room for the 3840-byte
    // buffers used below.
    uint8_t *out = block.data() + 4096;
    alg_chain *forward_only = build({probe_module(0, true, false), probe_module(1, true, false)});
    alg_chain *reverse_only = build({probe_module(0, false, true)});
    ASSERT_NE(forward_only, nullptr);
    ASSERT_NE(reverse_only, nullptr);

    // Failures that log, from every part of the library; among them the
    // processing and size lines, which once came from function templates.
    const std::vector<std::pair<const char *, std::function<void()>>> failures = {
        {"channel count", [] { get_channel_count(0x2); }},
        {"byte width", [] { get_byte_width(0); }},
        {"period count", [] { get_period_count(AUDIO_FORMAT_PCM_8_BIT); }},
        {"period us", [] { compute_period_us(0, 48000); }},
        {"buffer size",
         [] {
             // Only the format is filled in; rate, channels and sizes stay zero, so there is no
             // usable buffer size.
             alg_buffer_slot slot{};
             slot.cfg.format = AUDIO_FORMAT_PCM_16_BIT;
             create_alg_buffer(&slot);
         }},
        {"bypass", [&] { alg_chain_process(nullptr, in, 17, out, 16); }},
        {"copy out", [&] { alg_chain_process(forward_only, in, 3840, out, 100); }},
        {"module error",
         [&] {
             // Probe 1 is the second module of forward_only. Its result goes back to 0 afterwards
             // so that the rows that follow meet a healthy chain.
             probe_behaviour_of(1)->process_result = -5;
             alg_chain_process(forward_only, in, 3840, out, 3840);
             probe_behaviour_of(1)->process_result = 0;
         }},
        {"no forward size", [&] { alg_chain_get_out_size(reverse_only); }},
        {"no reverse size", [&] { alg_chain_get_reverse_out_size(forward_only); }},
        {"parameters", [&] { alg_chain_set_parameters(forward_only, "=;="); }},
        {"registry", [] { alg_chain_register(nullptr, 0); }},
        {"no chain",
         [] {
             int input = 0;
             alg_chain *c = nullptr;
             alg_chain_init(&input, 1, &c);
         }},
        {"pre-manage", [] { unregister_pre_manage_module("never registered"); }},
    };
    for (const auto &[name, fail] : failures) {
        SCOPED_TRACE(name);
        // A new capture for each row keeps the lines of one failure apart from those of the next.
        raw_capture logs;
        fail();
        // Without this check a row that logged nothing would pass, as the loop below would have no
        // line to look at.
        EXPECT_FALSE(logs.lines().empty()) << "no line to check";
        for (const raw_line &l : logs.lines()) {
            SCOPED_TRACE(l.message);
            // Fatal because the lines below use the offset to index the section bytes.
            ASSERT_LT(l.offset, section.bytes.size());
            // Compares addresses, so an equal string stored outside the section would fail here
            // even though its text matches.
            EXPECT_EQ(l.format, section.loaded + l.offset);
            const char *stored = section.bytes.data() + l.offset;
            // The length is bounded by the rest of the section, so a format without a terminator
            // at the very end is not read past the buffer.
            EXPECT_EQ(std::string(stored, strnlen(stored, section.bytes.size() - l.offset)),
                      std::string(l.format));
            // Searching backwards from position 0 can match only at the start, so this tests for a
            // prefix.
            EXPECT_EQ(std::string(l.format).rfind("[%{public}s:%{public}d]: ", 0), 0U);
        }
    }
    alg_chain_deinit(forward_only);
    alg_chain_deinit(reverse_only);
}

}  // namespace
