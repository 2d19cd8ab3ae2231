// A temporary folder holding odm/etc/audio/audiohal_alg_store.xml, made the
// root of the library's store search while alive.
#ifndef ALGCHAIN_TOOL_STORE_ROOT_H
#define ALGCHAIN_TOOL_STORE_ROOT_H

#include <string>
#include <vector>

namespace algtool {

class store_root {
public:
    // Starts with a copy of store_file. Throws tool_error.
    explicit store_root(const std::string &store_file);
    ~store_root();
    store_root(const store_root &) = delete;
    store_root &operator=(const store_root &) = delete;

    const std::string &dir() const { return dirs_.front(); }
    // Replaces the store file the library reads; throws tool_error.
    void use(const std::string &content);

private:
    void make_tree(const std::string &content);
    // Removes what was made; allocates nothing, says on stderr what it
    // could not remove.
    void remove() noexcept;
    // Every path is formed before the folder is made, so that owning and
    // removing it needs no allocation.
    std::vector<std::string> dirs_;  // the folder, odm, odm/etc, odm/etc/audio
    std::string store_;
    size_t made_ = 0;  // folders of dirs_ made, in order
    bool file_made_ = false;
};

}  // namespace algtool

#endif
