#include "platform/linux/resource_pages.hpp"

#include "base/unique_fd.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace corvantile::platform::linux_desktop {

namespace {

constexpr std::string_view kBundlePrefix = ".gresource.";
// Far more than any library has: a file that claims more is not read further.
constexpr std::size_t kMaxSections = 1 << 16;
constexpr std::size_t kMaxNamesSize = 1 << 20;

bool read_at(int fd, void* into, std::size_t size, std::uint64_t offset) {
    auto* out = static_cast<char*>(into);
    while (size > 0) {
        const ssize_t n = ::pread(fd, out, size, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        size -= std::size_t(n);
        offset += std::uint64_t(n);
    }
    return true;
}

// A library with text relocations had its read-only segments written by the loader: those
// pages are the process's own copies, and dropping them would bring back the unrelocated file.
bool has_text_relocations(const dl_phdr_info& object) {
    for (ElfW(Half) i = 0; i < object.dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = object.dlpi_phdr[i];
        if (header.p_type != PT_DYNAMIC)
            continue;
        const auto* entry = reinterpret_cast<const ElfW(Dyn)*>(object.dlpi_addr + header.p_vaddr);
        for (; entry->d_tag != DT_NULL; ++entry)
            if (entry->d_tag == DT_TEXTREL ||
                (entry->d_tag == DT_FLAGS && (entry->d_un.d_val & DF_TEXTREL)))
                return true;
    }
    return false;
}

// Whether [start, end) (addresses of the object's own) holds only bytes of the file as they are
// on disk: inside the file-backed part of a segment that is never writable, and outside the
// part that is written while relocating and only then made read-only.
bool holds_only_file_bytes(const dl_phdr_info& object, ElfW(Addr) start, ElfW(Addr) end) {
    bool inside = false;
    for (ElfW(Half) i = 0; i < object.dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = object.dlpi_phdr[i];
        if (header.p_type == PT_GNU_RELRO && start < header.p_vaddr + header.p_memsz &&
            header.p_vaddr < end)
            return false;
        if (header.p_type == PT_LOAD && !(header.p_flags & PF_W) && header.p_vaddr <= start &&
            end <= header.p_vaddr + header.p_filesz)
            inside = true;
    }
    return inside;
}

// The resource bundles' sections of one loaded object, as (start, end) addresses of its own,
// read from its file's section table (which is not loaded).
std::vector<std::pair<ElfW(Addr), ElfW(Addr)>> bundle_sections(const char* path) {
    std::vector<std::pair<ElfW(Addr), ElfW(Addr)>> found;
    const UniqueFd file(::open(path, O_RDONLY | O_CLOEXEC));
    if (!file)
        return found;
    ElfW(Ehdr) header{};
    if (!read_at(file.get(), &header, sizeof header, 0) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) ||
        header.e_shentsize != sizeof(ElfW(Shdr)) || header.e_shnum == 0 ||
        header.e_shnum > kMaxSections || header.e_shstrndx >= header.e_shnum)
        return found;
    std::vector<ElfW(Shdr)> sections(header.e_shnum);
    if (!read_at(file.get(), sections.data(), sections.size() * sizeof(ElfW(Shdr)), header.e_shoff))
        return found;
    const ElfW(Shdr)& names_section = sections[header.e_shstrndx];
    if (names_section.sh_size == 0 || names_section.sh_size > kMaxNamesSize)
        return found;
    std::string names(names_section.sh_size, '\0');
    if (!read_at(file.get(), names.data(), names.size(), names_section.sh_offset))
        return found;
    for (const ElfW(Shdr) & section : sections) {
        if (section.sh_type != SHT_PROGBITS || !(section.sh_flags & SHF_ALLOC) ||
            (section.sh_flags & (SHF_WRITE | SHF_EXECINSTR)) || section.sh_name >= names.size())
            continue;
        const std::string_view name(names.c_str() + section.sh_name);
        if (name.starts_with(kBundlePrefix))
            found.emplace_back(section.sh_addr, section.sh_addr + section.sh_size);
    }
    return found;
}

int release_object(dl_phdr_info* object, std::size_t, void* data) {
    // The program itself (no name) and the kernel's vDSO (no path) have no bundle.
    if (!object->dlpi_name || object->dlpi_name[0] != '/' || has_text_relocations(*object))
        return 0;
    const auto page = ElfW(Addr)(::sysconf(_SC_PAGESIZE));
    auto& released = *static_cast<std::size_t*>(data);
    for (const auto& [start, end] : bundle_sections(object->dlpi_name)) {
        // Whole pages only: a page the section shares with its neighbours stays.
        const ElfW(Addr) first = (start + page - 1) & ~(page - 1);
        const ElfW(Addr) last = end & ~(page - 1);
        // The file is the one at the path now, which an update may have replaced since it was
        // loaded: only a range the loaded object holds as file bytes is released.
        if (last <= first || !holds_only_file_bytes(*object, first, last))
            continue;
        if (::madvise(reinterpret_cast<void*>(object->dlpi_addr + first), last - first,
                      MADV_DONTNEED) == 0)
            released += last - first;
    }
    return 0;
}

} // namespace

std::size_t release_resource_bundle_pages() {
    std::size_t released = 0;
    // The whole walk runs under the loader's lock, so no library is unloaded, and its range
    // reused, between reading its headers and releasing its pages.
    ::dl_iterate_phdr(release_object, &released);
    return released;
}

} // namespace corvantile::platform::linux_desktop
