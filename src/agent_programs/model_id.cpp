/*
 * Rejects on length and first byte before looking at the rest. Character ranges are spelled out
 * instead of using isalpha, so the locale cannot change the answer.
 */
#include "agent_programs/model_id.hpp"

namespace corvantile {

bool is_usable_model_id(std::string_view text) {
    if (text.empty() || text.size() > 64 || text.front() < 'a' || text.front() > 'z')
        return false;
    for (char c : text) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '-' && c != '.' && c != '/' && c != ':' && c != '_')
            return false;
    }
    return true;
}

} // namespace corvantile
