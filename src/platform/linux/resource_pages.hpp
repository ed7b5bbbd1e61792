#pragma once

#include <cstddef>

namespace corvantile::platform::linux_desktop {

// The loaded libraries' resource bundles (GLib resources compiled into a read-only section of
// their own, ".gresource.<name>"): the toolkit's style sheets, interface descriptions and
// built-in icons, the web engine's. A start reads from them while it parses the theme and builds
// the icon theme, which probes every folder of the fall-back theme in the toolkit's bundle, and
// the kernel maps the neighbours of each page read with it: about 2 MiB of the application
// process, used once. This stops mapping those pages in this process; they stay in the system's
// page cache, and a later read maps back what it reads, unchanged.
//
// Only sections that can hold nothing but the file's own bytes are released: read-only and
// allocated, inside a read-only segment, outside the part the loader write-protects after
// relocating it, of a library without text relocations. Any thread; reads the section table
// of every loaded library (about 2 ms for the 170 the web engine brings). Returns the size of
// the ranges released, whether or not their pages were mapped.
std::size_t release_resource_bundle_pages();

} // namespace corvantile::platform::linux_desktop
