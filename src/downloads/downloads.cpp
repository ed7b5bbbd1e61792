#include "downloads/downloads.hpp"

namespace corvantile {

Downloads::~Downloads() = default;
bool Downloads::handle_download(platform::DownloadEvent&) {
    return true;
}

} // namespace corvantile
