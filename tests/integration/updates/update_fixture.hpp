#pragma once

#include "base/child_process.hpp"
#include "test_support/minisign_signer.hpp"
#include "test_support/private_settings.hpp"
#include "test_support/temp_dir.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace corvantile::test_support {

// Runs a program to its end; throws when it fails.
inline void run_program(const std::string& program, const std::vector<std::string>& args) {
    auto child = Child::spawn(ChildCommand(program).args(args));
    if (!child)
        throw std::runtime_error(child.error());
    auto status = child->wait();
    if (!status || !status->success())
        throw std::runtime_error(program + " failed");
}

// An HTTPS server on a free loopback port with a certificate made for it: a certificate
// authority of its own that only a client given `ca_file()` trusts. Serves the files written
// with `put`, /status/<code>, /redirect?<url>, /stream/<n> (see https_server.py) and 404 for
// the rest; `requests()` lists what it was asked.
class UpdateServer {
public:
    UpdateServer() {
        m_dir = m_temp.path();
        std::filesystem::create_directory(m_dir + "/files");
        run_program("/usr/bin/openssl",
                    {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                     "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                     "subjectAltName=IP:127.0.0.1", "-keyout", m_dir + "/key.pem", "-out",
                     m_dir + "/cert.pem"});
        write_file(m_dir + "/requests", "");
        auto child = Child::spawn(
            ChildCommand("/usr/bin/python3")
                .args({std::string(CORVANTILE_FIXTURES_DIR) + "/updates/https_server.py", "--cert",
                       m_dir + "/cert.pem", "--key", m_dir + "/key.pem", "--root", m_dir + "/files",
                       "--log", m_dir + "/requests"})
                .stdout_mode(ChildStdio::kPipe)
                .stderr_mode(ChildStdio::kInherit));
        if (!child)
            throw std::runtime_error(child.error());
        m_child = std::make_unique<Child>(std::move(*child));
        UniqueFd out = m_child->take_stdout();
        std::string line;
        char c = 0;
        while (::read(out.get(), &c, 1) == 1 && c != '\n')
            line += c;
        if (line.rfind("ready ", 0) != 0)
            throw std::runtime_error("the update server did not start: " + line);
        m_port = std::stoi(line.substr(6));
    }
    ~UpdateServer() { m_child->kill_and_reap(); }

    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(m_port) + path;
    }
    std::string ca_file() const { return m_dir + "/cert.pem"; }
    void put(const std::string& name, const std::string& content) const {
        write_file(m_dir + "/files/" + name, content);
    }
    // One "<path>\t<Accept>\t<User-Agent>" line per request, oldest first.
    std::string requests() const { return read_file(m_dir + "/requests"); }

private:
    TempDir m_temp;
    std::string m_dir;
    std::unique_ptr<Child> m_child;
    int m_port = 0;
};

// One member of a test archive.
struct ArchiveMember {
    enum class Kind { File, Folder, Link, HardLink };
    std::string name;
    Kind kind = Kind::File;
    std::string content; // a file's bytes, a link's target
    int mode = 0644;
};

inline ArchiveMember file_member(std::string name, std::string content, int mode = 0644) {
    return {std::move(name), ArchiveMember::Kind::File, std::move(content), mode};
}
inline ArchiveMember link_member(std::string name, std::string target) {
    return {std::move(name), ArchiveMember::Kind::Link, std::move(target), 0777};
}

// A .tar.gz of the members, in order, written by libarchive as a release tool would.
inline std::string make_archive(const std::vector<ArchiveMember>& members) {
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    std::string out;
    archive_write_open(
        a, &out, nullptr,
        [](archive*, void* data, const void* buffer, size_t length) -> la_ssize_t {
            static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
            return la_ssize_t(length);
        },
        nullptr);
    for (const auto& member : members) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, member.name.c_str());
        archive_entry_set_perm(entry, mode_t(member.mode));
        switch (member.kind) {
        case ArchiveMember::Kind::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, la_int64_t(member.content.size()));
            break;
        case ArchiveMember::Kind::Folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case ArchiveMember::Kind::Link:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, member.content.c_str());
            break;
        case ArchiveMember::Kind::HardLink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, member.content.c_str());
            break;
        }
        archive_write_header(a, entry);
        if (member.kind == ArchiveMember::Kind::File)
            archive_write_data(a, member.content.data(), member.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

// An installation laid out as the updater wants it, running `version`:
// <root>/versions/<version>/bin/corvantile and <root>/current -> versions/<version>.
class InstalledCopy {
public:
    explicit InstalledCopy(const std::string& version = "0.9.13") {
        m_root = m_temp.path() + "/install";
        add_version(version);
        std::filesystem::create_directory_symlink("versions/" + version, m_root + "/current");
    }
    void add_version(const std::string& version) const {
        const std::string bin = m_root + "/versions/" + version + "/bin";
        std::filesystem::create_directories(bin);
        write_file(bin + "/corvantile", "#!/bin/sh\necho " + version + "\n");
        ::chmod((bin + "/corvantile").c_str(), 0755);
    }
    const std::string& root() const { return m_root; }
    std::string executable(const std::string& version = "0.9.13") const {
        return m_root + "/versions/" + version + "/bin/corvantile";
    }
    // Where `current` leads, as its link says.
    std::string current() const { return std::filesystem::read_symlink(m_root + "/current"); }
    // The names in versions/, sorted.
    std::vector<std::string> versions() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(m_root + "/versions"))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // A folder beside the installation, for what must never be written.
    std::string outside() const { return m_temp.path(); }

private:
    TempDir m_temp;
    std::string m_root;
};

} // namespace corvantile::test_support
