#pragma once

#include "platform/app.hpp"

namespace corvantile {

// Downloads as the rest of the application sees them. The base class is the build without
// download handling: every download goes on to the destination the web view proposes.
class Downloads {
public:
    virtual ~Downloads();
    // A download started or finished; whether it may go on (Started; it may change the
    // destination). Main thread.
    virtual bool handle_download(platform::DownloadEvent& event);
};

} // namespace corvantile
