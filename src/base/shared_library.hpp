#pragma once

#include "base/result.hpp"

#include <string>

// Libraries loaded at their first use rather than with the program: their own start-up cost,
// and that of the libraries they bring, is paid by the launches that use them. A user lists the
// functions it calls in one X-macro and gets a table of pointers typed from the library's own
// header, and a function that loads it once and answers the table or why it is not there:
//
//   #define MY_FUNCTIONS(X) X(lib_open) X(lib_close)
//   CORVANTILE_LAZY_LIBRARY(MyLibrary, load_my_library, "libmy.so.1", "my feature", MY_FUNCTIONS)
//   ... if (const auto& my = load_my_library(); my) my->lib_open(...);

namespace corvantile {

// Opens `soname` with its symbols kept to itself; it is never closed. The error names `what`
// and says why the loader refused.
Result<void*> open_shared_library(const char* soname, const std::string& what);

// The address of `name` in an opened library, or an error naming `what` and the function.
Result<void*> shared_library_symbol(void* handle, const char* name, const std::string& what);

} // namespace corvantile

#define CORVANTILE_LIBRARY_POINTER(name) decltype(&::name) name = nullptr;

// Fills `table` from `handle`; in a function returning a Result, returns the error of the first
// function missing.
#define CORVANTILE_LIBRARY_RESOLVE(handle, table, what, FUNCTIONS)                                 \
    do {                                                                                           \
        void* const corvantile_handle_ = (handle);                                                 \
        const std::string corvantile_what_ = (what);                                               \
        auto& corvantile_table_ = (table);                                                         \
        FUNCTIONS(CORVANTILE_LIBRARY_RESOLVE_ONE)                                                  \
    } while (false)
#define CORVANTILE_LIBRARY_RESOLVE_ONE(name)                                                       \
    if (auto address =                                                                             \
            ::corvantile::shared_library_symbol(corvantile_handle_, #name, corvantile_what_);      \
        !address)                                                                                  \
        return ::corvantile::make_error(address.error());                                          \
    else                                                                                           \
        corvantile_table_.name = reinterpret_cast<decltype(&::name)>(*address);

// Defines `struct Table` (a pointer for each function of FUNCTIONS) and `loader()`, which opens
// `soname` at its first call and answers the filled table, or the error of its first call, from
// then on. The answer is never destroyed: objects that outlive static destruction (a sound
// stream closed at exit) still call through it.
#define CORVANTILE_LAZY_LIBRARY(Table, loader, soname, what, FUNCTIONS)                            \
    struct Table {                                                                                 \
        FUNCTIONS(CORVANTILE_LIBRARY_POINTER)                                                      \
    };                                                                                             \
    const ::corvantile::Result<Table>& loader() {                                                  \
        static const auto* const loaded =                                                          \
            new ::corvantile::Result<Table>([]() -> ::corvantile::Result<Table> {                  \
                auto handle = ::corvantile::open_shared_library(soname, what);                     \
                if (!handle)                                                                       \
                    return ::corvantile::make_error(handle.error());                               \
                Table library;                                                                     \
                CORVANTILE_LIBRARY_RESOLVE(*handle, library, what, FUNCTIONS);                     \
                return library;                                                                    \
            }());                                                                                  \
        return *loaded;                                                                            \
    }
