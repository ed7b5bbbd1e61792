#include "app_icon/app_icon.hpp"

#include "base/state_file.hpp"
#include "config/context.hpp"

#include <algorithm>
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
    // Main thread, before the page shows: the file is never followed through a link, a FIFO
    // there answers at once, and no more than one byte beyond the limit is read.
    std::string text;
    const StateFileRead read = read_state_file(*path, text, kAppIconMaxBytes);
    if (read == StateFileRead::Missing || read == StateFileRead::Unreadable)
        return;
    const std::vector<unsigned char> bytes(text.begin(), text.end());
    if (read == StateFileRead::Found && app_icon_acceptable(bytes))
        app.icon().set_icon(&bytes);
    else
        ::unlink(path->c_str());
}

} // namespace corvantile
