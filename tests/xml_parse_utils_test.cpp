// The parse when the loader path has no usable XML utility: none at all
// (-2), or a library of that name without the entry (-14). Built twice, once
// per loader path; ALGCHAIN_XML_UTILS_RET says which situation this is.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

#include "algchain.h"
#include "log_capture.h"
#include "xml/alg_xml_internal.h"
#include "xml_log_lines.h"
#include "xml_test_support.h"

namespace {
int g_loads = 0;
int g_unloads = 0;
}  // namespace

// Called by the no-entry decoy from its constructor and destructor.
extern "C" __attribute__((visibility("default"))) void xml_noentry_event(int loaded)
{
    (loaded != 0 ? g_loads : g_unloads)++;
}

namespace {

using xmltest::E;
using xmltest::line;

TEST(ALGCHAIN_XML_UTILS_SUITE, parse_fails_with_the_loader_code_and_leaves_nothing_loaded)
{
    const std::string store = xmltest::fixture("store.xml");
    alg_chain_cfg cfg{};
    memcpy(cfg.name, "bare", 5);
    alg_module_entry sentinel{};
    alg_module_entry *modules = &sentinel;
    for (int round = 1; round <= 2; round++) {
        algtest::log_capture logs;
        EXPECT_EQ(parse_alg_chain_from_xml(store.c_str(), &cfg, &modules), 0u);
        EXPECT_EQ(modules, &sentinel);
        EXPECT_EQ(
            xmltest::parse_lines(logs, false),
            (std::vector<line>{E("open_alg_xml", "utils_lib init fail, ret " +
                                                     std::to_string(ALGCHAIN_XML_UTILS_RET))}));
        EXPECT_FALSE(xmltest::is_mapped("/libaudio_xml_parser.so"));
        if (ALGCHAIN_XML_UTILS_RET == -14) {
            // The decoy was loaded and closed again, each time.
            EXPECT_EQ(g_loads, round);
            EXPECT_EQ(g_unloads, round);
        } else {
            EXPECT_EQ(g_loads, 0);
        }
    }
}

}  // namespace
