#pragma once

#include "base/json.hpp"
#include "base/result.hpp"
#include "commands/dispatcher.hpp"
#include "commands/subsystem.hpp"
#include "platform/app_on_main.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvantile {

// The arguments of `app_icon_set`: the standard base64 of a PNG file, or none for the
// packaged icon.
struct AppIconArgs {
    std::optional<std::string> png;
    void read_fields(FieldReader& reader) { reader.optional("png", png); }
};

// The longest base64 text taken: the encoding of kAppIconMaxBytes.
inline constexpr std::size_t kAppIconMaxBase64 = 5'592'408;

// Shows icon bytes as the launcher icon, or the packaged icon for none. Returns at once.
using IconApplier = std::function<void(std::optional<std::vector<unsigned char>>)>;

// `app_icon_set`: keeps the image as the icon file at `path` (written beside it first, then
// renamed over it) and applies it, or removes the file and applies the packaged icon. Nothing
// is applied unless the file was kept or removed. Any thread; blocks on file work.
Result<Json> set_app_icon(const std::optional<std::string>& png,
                          const std::optional<std::string>& path, const IconApplier& apply);

// Registers `app_icon_set`: its icon file is app_icon_path(), and it applies icons through
// the application's icon on the main thread (not at all when no application runs). Start-up
// only.
void register_app_icon_commands(Dispatcher& dispatcher, const AppOnMain& app);

// The launcher icon the page chooses, as a subsystem: it serves `app_icon_set`.
class LauncherIcon : public Subsystem {
public:
    void register_commands(Dispatcher& dispatcher, const LaunchServices& launch) override;
};

} // namespace corvantile
