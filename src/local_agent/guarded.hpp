#pragma once

// Guarded moved to base, where every subsystem's managed state can use it.
#include "base/guarded.hpp"
