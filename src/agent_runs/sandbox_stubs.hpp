#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace corvantile {

// Claude Code's subprocess sandbox (CLAUDE_CODE_SUBPROCESS_ENV_SCRUB=1, on bubblewrap) makes
// empty files and folders when it starts, to mount over them: `.env*`, `package.json`,
// `yarn.lock`, `node_modules/.bin`, `.claude/agents` ... in the run folder, `commondir`, `lfs`
// ... in its git folder, `.bashrc`, `.bash_profile`, `.netrc` ... in the home folder. It leaves
// them behind, and appends lines naming them to the repository's `info/exclude`. An empty
// `~/.bash_profile` that was not there before hides `~/.profile` from every login shell.
//
// What appeared in those folders between the program's start and its first output line (before
// its model could ask for anything) and is empty is the program's own (in the git folder, what
// appeared during the run and is empty): once the run has ended,
// and no other Claude Code run that may still mount them is live, each such entry that is still
// the same file (device and inode), and still empty, is removed, with the lines the program
// appended to `info/exclude` in that time. Nothing that was there before the run is touched.
class SandboxStubs {
public:
    // Before the program starts, for a run in `folder` with the home folder `home` (none:
    // the home folder is left alone).
    static std::shared_ptr<SandboxStubs> before_start(const std::string& folder,
                                                      const std::optional<std::string>& home);
    ~SandboxStubs();
    SandboxStubs(const SandboxStubs&) = delete;
    SandboxStubs& operator=(const SandboxStubs&) = delete;

    // At the program's first output line. Later calls do nothing.
    void started();
    // Once the program has ended (or never started): removes what it made, or leaves that to
    // the last live run. Later calls do nothing.
    void ended();

    struct Entry {
        std::string path;
        dev_t device = 0;
        ino_t inode = 0;
    };
    struct ExcludeLines {
        std::string path;
        std::string lines;
        bool file_was_there = true;
    };

private:
    SandboxStubs() = default;
    // Notes what is new and empty in m_folders[first_folder, end_folder).
    void note_made(std::size_t first_folder, std::size_t end_folder);

    // started() comes from the output's reader, ended() from the exit's watcher.
    std::mutex m_mutex;
    std::vector<std::string> m_folders;
    std::vector<std::vector<std::string>> m_before;
    // Where the git folders lie in m_folders.
    std::size_t m_git_folders_from = 0;
    std::size_t m_git_folders_end = 0;
    std::string m_exclude_path;
    std::optional<std::string> m_exclude_before;
    bool m_started = false;
    bool m_ended = false;
    std::vector<Entry> m_made;
    std::optional<ExcludeLines> m_lines;
};

} // namespace corvantile
