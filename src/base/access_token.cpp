/*
 * Redaction runs in two passes: the literal token is replaced while copying the input, then
 * parameter values are overwritten in that copy.
 */
#include "base/access_token.hpp"

namespace corvantile {

std::string strip_access_token(std::string_view text, std::string_view token) {
    constexpr std::string_view kHidden = "<token>";
    std::string out;
    // An empty token matches everywhere with zero length, so the loop below would never advance.
    if (token.empty()) {
        out = text;
    } else {
        for (std::size_t at = 0;;) {
            const std::size_t found = text.find(token, at);
            if (found == std::string_view::npos) {
                out.append(text.substr(at));
                break;
            }
            out.append(text.substr(at, found - at));
            out.append(kHidden);
            at = found + token.size();
        }
    }
    // A token the client quotes in another form (escaped, cut short) still sits in the
    // address's parameter.
    constexpr std::string_view kParameter = "access_token=";
    for (std::size_t at = out.find(kParameter); at != std::string::npos;
         at = out.find(kParameter, at)) {
        const std::size_t begin = at + kParameter.size();
        std::size_t end = begin;
        // The value runs to a delimiter or the end of the text: "access_token=ab%2F&x=1" becomes
        // "access_token=<token>&x=1", and a marker from the first pass is replaced by itself.
        while (end < out.size() && out[end] != '&' && out[end] != '#' && out[end] != '"' &&
               out[end] != '\'' && out[end] != ' ' && out[end] != ')' && out[end] != '\n')
            ++end;
        out.replace(begin, end - begin, kHidden);
        at = begin + kHidden.size();
    }
    return out;
}

} // namespace corvantile
