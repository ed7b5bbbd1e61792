#pragma once

#include <string>
#include <string_view>

namespace corvantile {

// A text with an access token taken out: every occurrence of the token itself and the value of
// every "access_token=" parameter become "<token>". A room client may quote its signalling
// address, token and all, in its errors and its own log lines, and those texts reach the log,
// the page and the standard error.
std::string strip_access_token(std::string_view text, std::string_view token);

} // namespace corvantile
