#include "platform/download_marks.hpp"

#include <cerrno>
#include <cstring>
#include <sys/xattr.h>

namespace corvantile {

namespace {

Result<void> set_attribute(const std::string& path, const char* name, const std::string& value) {
    // lsetxattr: a link planted where the file was is refused rather than followed to a file
    // elsewhere.
    if (::lsetxattr(path.c_str(), name, value.data(), value.size(), 0) != 0)
        return make_error(std::string(name) + ": " + std::strerror(errno));
    return {};
}

} // namespace

Result<void> write_download_marks(const std::string& path, const DownloadMark& mark) {
    if (path.find('\0') != std::string::npos)
        return make_error("the path holds a NUL byte");
    if (mark.origin_url)
        if (auto set = set_attribute(path, kOriginUrlAttribute, *mark.origin_url); !set)
            return set;
    if (auto set = set_attribute(path, kAgentAttribute, mark.agent); !set)
        return set;
    return set_attribute(path, kTypeAttribute, mark.type);
}

} // namespace corvantile
