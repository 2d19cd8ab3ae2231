#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "algchain.h"
#include "log_capture.h"

namespace {

void call_every_hook(const void *data, uint32_t size, bool on, const alg_cfg *cfg)
{
    module_dump_init();
    module_dump_input(data, size);
    module_dump_output(data, size);
    set_alg_dump_switch(on);
    dump_alg_cfg(cfg);
    module_dump_close();
}

// The hooks read no argument: null, dangling and bogus pointers with any
// size are all harmless, in any order, before anything else has run.
TEST(dump_hooks, any_arguments_have_no_effect_and_log_nothing)
{
    algtest::log_capture log;
    const alg_cfg cfg{48000, 2, AUDIO_FORMAT_PCM_16_BIT, 0, 0, 20000, 960, 0};
    const alg_cfg copy = cfg;
    uint8_t block[4] = {1, 2, 3, 4};
    const void *bogus = reinterpret_cast<const void *>(uintptr_t{0x1});

    module_dump_close();  // a close before any init
    call_every_hook(nullptr, 0, false, nullptr);
    call_every_hook(nullptr, UINT32_MAX, true, nullptr);
    call_every_hook(bogus, UINT32_MAX, true, reinterpret_cast<const alg_cfg *>(bogus));
    call_every_hook(block, sizeof(block), true, &cfg);
    module_dump_init();
    module_dump_init();

    EXPECT_EQ(block[0], 1);
    EXPECT_EQ(block[3], 4);
    EXPECT_EQ(0, memcmp(&cfg, &copy, sizeof(cfg)));
    EXPECT_TRUE(log.lines().empty());
}

// A page that faults on any access: a hook that read its argument would
// crash the test rather than pass it.
class faulting_page {
public:
    faulting_page()
        : size_(static_cast<size_t>(sysconf(_SC_PAGESIZE))),
          page_(mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))
    {
    }
    ~faulting_page()
    {
        if (page_ != MAP_FAILED) {
            munmap(page_, size_);
        }
    }
    faulting_page(const faulting_page &) = delete;
    faulting_page &operator=(const faulting_page &) = delete;

    bool ok() const { return page_ != MAP_FAILED; }
    const void *data() const { return page_; }
    uint32_t size() const { return static_cast<uint32_t>(size_); }

private:
    size_t size_;
    void *page_;
};

TEST(dump_hooks, many_threads_with_faulting_pointers_touch_nothing_and_log_nothing)
{
    faulting_page page;
    ASSERT_TRUE(page.ok());
    algtest::log_capture log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&page] {
            for (uint32_t i = 0; i < 1000; i++) {
                call_every_hook(page.data(), page.size() + i, (i & 1) != 0,
                                static_cast<const alg_cfg *>(page.data()));
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
