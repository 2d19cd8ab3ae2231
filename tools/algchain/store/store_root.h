// A temporary folder holding odm/etc/audio/audiohal_alg_store.xml, made the
// root of the library's store search while alive.
#ifndef ALGCHAIN_TOOL_STORE_ROOT_H
#define ALGCHAIN_TOOL_STORE_ROOT_H

#include <string>

namespace algtool {

class store_root {
public:
    // Starts with a copy of store_file. Throws tool_error.
    explicit store_root(const std::string &store_file);
    ~store_root();
    store_root(const store_root &) = delete;
    store_root &operator=(const store_root &) = delete;

    const std::string &dir() const { return dir_; }
    // Replaces the store file the library reads; throws tool_error.
    void use(const std::string &content);

private:
    void remove();
    std::string dir_;
    std::string store_;
};

}  // namespace algtool

#endif
