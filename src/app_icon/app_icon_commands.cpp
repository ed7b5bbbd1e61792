#include "app_icon/app_icon_commands.hpp"

#include "app_icon/app_icon.hpp"
#include "base/base64.hpp"
#include "base/state_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace corvantile {

namespace {

constexpr unsigned char kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

bool is_base64_symbol(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

// Strict standard base64: the padded alphabet only, no white space, zero bits after the last
// symbol.
Result<std::vector<unsigned char>> decode_base64(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!is_base64_symbol(static_cast<unsigned char>(text[i])))
            return make_error("invalid byte " +
                              std::to_string(static_cast<unsigned char>(text[i])) + " at offset " +
                              std::to_string(i));
    auto bytes = decode_base64_strict(text);
    if (!bytes)
        return make_error("invalid length, padding or last symbol");
    return std::move(*bytes);
}

std::string errno_text() {
    return std::strerror(errno);
}

} // namespace

Result<Json> set_app_icon(const std::optional<std::string>& png,
                          const std::optional<std::string>& path, const IconApplier& apply) {
    if (!path)
        return make_error("no app data folder");
    if (!png) {
        if (::unlink(path->c_str()) != 0 && errno != ENOENT)
            return make_error("app icon not removed (" + errno_text() + ")");
        apply(std::nullopt);
        return Json(nullptr);
    }
    if (png->size() > kAppIconMaxBase64)
        return make_error("app icon of " + std::to_string(png->size()) + " base64 bytes refused");
    auto bytes = decode_base64(*png);
    if (!bytes)
        return make_error("app icon is not base64 (" + bytes.error() + ")");
    if (bytes->size() <= 8 ||
        !std::equal(std::begin(kPngSignature), std::end(kPngSignature), bytes->begin()))
        return make_error("app icon is not a PNG");
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(*path).parent_path(), error);
    if (error)
        return make_error("app icon not kept (" + error.message() + ")");
    // Through the state-file writer: a temporary file of this call's own, created exclusively
    // (never through a link, never truncating a file another name shares), synced, renamed
    // over the icon, and removed again when a step fails.
    if (auto written = write_state_file(
            *path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        !written)
        return make_error("app icon not kept (" + written.error() + ")");
    // The fixed partial file earlier versions wrote may have been left by a failure.
    ::unlink((*path + ".partial").c_str());
    apply(std::move(*bytes));
    return Json(nullptr);
}

void register_app_icon_commands(Dispatcher& dispatcher, const AppOnMain& app) {
    // Two calls close together are stored one at a time, so the icon renamed last is also the
    // one applied last.
    auto file_lock = std::make_shared<std::mutex>();
    dispatcher.add<AppIconArgs>("app_icon_set", [&app, file_lock](AppIconArgs args) {
        std::lock_guard lock(*file_lock);
        return set_app_icon(args.png, app_icon_path(),
                            [&app](std::optional<std::vector<unsigned char>> bytes) {
                                // A failure to post is ignored: no application, no icon.
                                (void)app.post([bytes = std::move(bytes)](platform::App& a) {
                                    a.icon().set_icon(bytes ? &*bytes : nullptr);
                                });
                            });
    });
}

void LauncherIcon::register_commands(Dispatcher& dispatcher, const LaunchServices& launch) {
    register_app_icon_commands(dispatcher, launch.app_on_main);
}

} // namespace corvantile
