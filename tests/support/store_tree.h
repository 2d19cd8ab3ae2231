// The one store-tree writer: a temporary store root that holds store files
// under <root>/<partition>/etc/audio/ and points the library's search at
// <root> for its lifetime, and the store file's text built from module descs.
#ifndef ALGCHAIN_TEST_STORE_TREE_H
#define ALGCHAIN_TEST_STORE_TREE_H

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "algchain.h"
#include "algchain_host.h"

namespace algtest {

// One side of a module in the store file's direct form.
struct side {
    // Plain pointers that the struct does not own: string literals, or text that outlives it.
    const char *rate = "AUDIO_SAMPLE_RATE_48K";
    int channels = 2;
    const char *format = "AUDIO_FORMAT_PCM_16_BIT";
    const char *period = "PERIOD_NORMAL";
    const char *interlace = "NONE_INTERLACED";
};

// The itf name is written both as the module's description and as its handle's itf. The sides
// count only when their flag is set.
struct module_desc {
    std::string lib = "probe";
    std::string itf;
    bool has_config = true;
    side in, out;
    bool has_rconfig = false;
    side rin, rout;
};

// The values go in unescaped, and the whole line must fit in 511 characters, as snprintf cuts off
// the rest.
inline std::string side_xml(const char *tag, const side &s)
{
    char buf[512];
    std::snprintf(buf, sizeof(buf),
                  "        <%s sample_rate=\"%s\" channel_num=\"%d\" format=\"%s\" period=\"%s\" "
                  "interlace=\"%s\"/>\n",
                  tag, s.rate, s.channels, s.format, s.period, s.interlace);
    return buf;
}

inline std::string chain_xml(const std::string &name, const std::vector<module_desc> &modules)
{
    // The chain's name is itself the element tag, so it has to be a valid XML name. Modules keep
    // the order of the vector.
    std::string x = "  <" + name + ">\n";
    for (const auto &m : modules) {
        x += "    <module description=\"" + m.itf + "\">\n";
        x += "      <handle lib=\"" + m.lib + "\" itf=\"" + m.itf + "\"/>\n";
        if (m.has_config) {
            x += "      <config>\n" + side_xml("input", m.in) + side_xml("output", m.out) +
                 "      </config>\n";
        }
        if (m.has_rconfig) {
            x += "      <rconfig>\n" + side_xml("input", m.rin) + side_xml("output", m.rout) +
                 "      </rconfig>\n";
        }
        x += "    </module>\n";
    }
    return x + "  </" + name + ">\n";
}

inline std::string store_xml(const std::string &chains)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<audio_alg_store>\n" + chains +
           "</audio_alg_store>\n";
}

class store_root {
public:
    store_root()
    {
        // A writable array, because mkdtemp replaces the X characters in place. realpath then
        // resolves symbolic links, so the paths given to tests are canonical.
        char tmpl[] = "/tmp/algchain-store-XXXXXX";
        char *dir = mkdtemp(tmpl);
        char resolved[PATH_MAX];
        root_ = (dir != nullptr && realpath(dir, resolved) != nullptr) ? resolved : "";
        alg_store_set_root(root_.c_str());
    }
    ~store_root()
    {
        // Resets the library's root before the tree disappears. The error_code overload of
        // remove_all reports failure without throwing out of the destructor.
        alg_store_set_root(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    // A copy's destructor would delete the directory and reset the search root while the original
    // still needs both.
    store_root(const store_root &) = delete;
    store_root &operator=(const store_root &) = delete;

    const std::string &root() const { return root_; }

    // Writes <root><partition>/etc/audio/audiohal_alg_store.xml; gives its path.
    std::string write(const std::string &partition, const std::string &content) const
    {
        // The partition brings its own leading slash: "/odm" gives <root>/odm/etc/audio.
        std::string dir = root_ + partition + "/etc/audio";
        std::filesystem::create_directories(dir);
        std::string path = dir + "/audiohal_alg_store.xml";
        // The temporary stream closes at the end of this statement, so the content is written out
        // before the path is returned. A second write to the same partition replaces the file.
        std::ofstream(path) << content;
        return path;
    }

private:
    std::string root_;
};

}  // namespace algtest

#endif
