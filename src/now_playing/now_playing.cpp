/*
 * Supplies the plain build's behaviour, where starting does nothing.
 */
#include "now_playing/now_playing.hpp"

namespace corvantile {

NowPlaying::~NowPlaying() = default;

void NowPlaying::start_now_playing(platform::App&) {}

} // namespace corvantile
