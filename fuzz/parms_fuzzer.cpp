// The input's first line is a parameter string; every further line is a key
// that is read back in every way a module reads one. The same string also
// goes to the pre-manage registry, whose module reads the same keys.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "algchain.h"
#include "fuzz_support.h"

namespace {

// Reads one parameter set through two routes and checks that they agree: directly from
// alg_parms_create, and inside the callbacks of a module registered once at start-up. The
// callbacks receive just the set, so the keys travel in this global, which has to be filled before
// either route runs. It outlives a run and is cleared at the start of the next.
std::vector<std::string> g_keys;

void read_all(void *parms)
{
    for (size_t i = 0; i < g_keys.size(); i++) {
        const char *key = g_keys[i].c_str();
        int32_t v = 12345;
        int32_t r = parse_int_parameter(parms, key, &v);
        // 12345 is a sentinel: a failed read must leave it in place.
        if (r < 0 && v != 12345) {
            algfuzz::broken("a failed integer read wrote its result");
        }
        bool b = false;
        (void)parse_bool_parameter(parms, key, &b);
        double d = 0.5;
        const int32_t rd = parse_double_parameter(parms, key, &d);
        if ((rd < 0 && d != 0.5) || (rd == 0 && !std::isfinite(d))) {
            algfuzz::broken("a number read wrote a refused or non-finite value");
        }
        // A double holds every 32-bit integer exactly, so the two reads can be compared without a
        // tolerance.
        if (r == 0 && rd == 0 && d != static_cast<double>(v)) {
            algfuzz::broken("an integer read as a number gave another value");
        }
        const char *expected = g_keys[(i + 1) % g_keys.size()].c_str();
        (void)check_str_parameter(parms, key, expected);
        for (uint32_t cap : {0u, 1u, 2u, 16u, 257u}) {
            // The extra last byte is a guard at buf[cap], outside the size passed to the read.
            std::vector<char> buf(cap + 1, '\x7f');
            int32_t n = parse_str_parameter(parms, key, cap == 0 ? nullptr : buf.data(), cap);
            // A positive n counts the terminator: "ab" read with cap 16 gives 3, and buf[2] must
            // be zero.
            if (n > 0 && (static_cast<uint32_t>(n) > cap || buf[static_cast<size_t>(n) - 1] != 0)) {
                algfuzz::broken("a string read overran or left no terminator");
            }
            if (buf[cap] != '\x7f') {
                algfuzz::broken("a string read wrote past its buffer");
            }
        }
        bool has = has_str_parameter(parms, key);
        if (r >= 0 && !has) {
            algfuzz::broken("an integer read of a key the set does not hold");
        }
    }
}

int32_t pre_set(void *parms)
{
    read_all(parms);
    return 0;
}

char g_answer[] = "answer";
void *pre_get(void *parms)
{
    read_all(parms);
    return g_keys.empty() ? nullptr : g_answer;
}

alg_pre_module g_module;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_module.set = pre_set;
    g_module.get = pre_get;
    g_module.name = "fuzz";
    register_pre_manage_module(&g_module);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    size_t eol = text.find('\n');
    std::string parameters = text.substr(0, eol);
    g_keys.clear();
    while (eol != std::string::npos) {
        size_t next = text.find('\n', eol + 1);
        // For "a=1\na\nb", eol 3 and next 5 give length 1, "a"; then next is npos, which takes the
        // rest, "b".
        g_keys.push_back(text.substr(eol + 1, next == std::string::npos ? next : next - eol - 1));
        eol = next;
    }
    // Without a second line the name before '=' serves as key, so "gain=3" reads back "gain" and
    // pre_get has an answer to return.
    if (g_keys.empty()) {
        g_keys.push_back(parameters.substr(0, parameters.find('=')));
    }

    void *parms = alg_parms_create(parameters.c_str());
    if (parms != nullptr) {
        read_all(parms);
        alg_parms_destroy(parms);
    }
    int32_t r = alg_pre_set(parameters.c_str());
    // pre_set returns 0, so the result must be 0 for a string that parses and -22, -EINVAL on
    // Linux, for one that does not.
    if ((parms != nullptr && r != 0) || (parms == nullptr && r != -22)) {
        algfuzz::broken("alg_pre_set disagrees with alg_parms_create");
    }
    void *answer = alg_pre_get(parameters.c_str());
    if ((parms != nullptr) != (answer == g_answer)) {
        algfuzz::broken("alg_pre_get disagrees with alg_parms_create");
    }
    return 0;
}
