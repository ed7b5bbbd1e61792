#include "app_icon/app_icon.hpp"

#include "config/context.hpp"

#include <algorithm>
#include <fstream>
#include <unistd.h>

namespace corvantile {

std::optional<std::string> app_icon_path() {
    auto folder = app_data_folder();
    if (!folder)
        return std::nullopt;
    return *folder + "/app-icon.png";
}

bool app_icon_acceptable(const std::vector<unsigned char>& bytes) {
    static constexpr unsigned char kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47,
                                                       0x0D, 0x0A, 0x1A, 0x0A};
    return bytes.size() >= 9 && bytes.size() <= kAppIconMaxBytes &&
           std::equal(std::begin(kPngSignature), std::end(kPngSignature), bytes.begin());
}

void restore_app_icon(platform::App& app, const std::optional<std::string>& path) {
    if (!path)
        return;
    std::ifstream file(*path, std::ios::binary);
    if (!file)
        return;
    // One byte beyond the limit is enough to know the file is too large.
    std::vector<unsigned char> bytes(kAppIconMaxBytes + 1);
    file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    if (file.bad())
        return;
    bytes.resize(std::size_t(file.gcount()));
    if (app_icon_acceptable(bytes))
        app.icon().set_icon(&bytes);
    else
        ::unlink(path->c_str());
}

} // namespace corvantile
