#pragma once

#include <string>

namespace corvantile {

// Hands an address to the desktop's default handler for its scheme (the browser, the mail
// program, a music player). The address is passed as one argument, never through a shell.
// Main thread only.
class Opener {
public:
    virtual ~Opener() = default;
    // True when a handler took the address; false when none could be started for it.
    virtual bool open_uri(const std::string& uri) = 0;
};

} // namespace corvantile
