/*
 * Keeps the list of folders the user picked and decides whether a folder named by the page may be
 * worked in as a repository. check_repo resolves the path first. An exactly picked folder with no
 * expected repository is accepted even without git; other requests go through
 * check_in_repository_mode, which finds the checkout's root and compares its origin. A folder that
 * passes enters the state's validated_dirs, and RepoCheck builds the answer for passes and
 * refusals alike. pick_repo_dir feeds the list through remember_picked_folder, and the list is
 * loaded from disk on first use, under its own lock. Git runs outside the state's locks.
 */
#include "workspaces/repo_folders.hpp"

#include "agent_programs/git_runner.hpp"
#include "base/path_text.hpp"
#include "base/paths.hpp"
#include "base/state_file.hpp"
#include "base/utf8.hpp"
#include "config/build_settings.hpp"
#include "config/context.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <system_error>

namespace corvantile {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPickedFile = "picked-folders.json";

Result<std::string> canonical(std::string_view path) {
    // realpath takes a C string and would resolve only the part before the NUL, which may be
    // another folder.
    if (path.find('\0') != std::string_view::npos)
        return make_error(std::system_category().message(EINVAL));
    // With a null buffer realpath allocates the result, so it is copied and freed below. It fails
    // for a path that does not exist, which is how check_repo learns that a folder is missing.
    char* resolved = ::realpath(std::string(path).c_str(), nullptr);
    if (resolved == nullptr)
        return make_error(std::system_category().message(errno));
    std::string text = resolved;
    std::free(resolved);
    return text;
}

// `inner` is `outer` or lies inside it, component by component.
bool is_within(std::string_view inner, std::string_view outer) {
    const std::string in = path_key(inner), out = path_key(outer);
    if (in == out)
        return true;
    // The key of the root already ends in its slash, so the test below would look one character
    // too far: for "/usr" it would find "u" instead of "/".
    if (out == "/")
        return in.starts_with('/');
    // The slash after the prefix keeps "/a/bc" from counting as inside "/a/b".
    return in.size() > out.size() && in.starts_with(out) && in[out.size()] == '/';
}

std::string parent_of(std::string_view path) {
    // The result is cut from the path's key, not from the text as given. "/a/b" gives "/a", "/a"
    // gives "/", and "/" or a text without a slash gives the empty string, which ends the climb in
    // find_root.
    const std::string key = path_key(path);
    const auto slash = key.rfind('/');
    if (slash == std::string::npos || key == "/")
        return "";
    return slash == 0 ? "/" : key.substr(0, slash);
}

// stat of "<folder>/.git" with links followed: 0, or the errno.
int git_entry_error(const std::string& folder) {
    struct stat info {};
    return ::stat((folder + "/.git").c_str(), &info) == 0 ? 0 : errno;
}

// Whatever kind of entry ".git" is, it counts, so a linked worktree, where it is a plain file,
// passes too. An entry that cannot be examined counts as absent.
bool holds_git(const std::string& folder) {
    return git_entry_error(folder) == 0;
}

// Folds only A to Z; other bytes must be equal as they are. The sizes are compared first because
// std::equal reads as many characters of `b` as `a` has.
bool ascii_iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// The picked list of a file's text; none when it is not a JSON array of strings.
std::optional<std::vector<std::string>> decode_picked(std::string_view text) {
    auto parsed = parse_strict(text);
    if (!parsed || !parsed->is_array())
        return std::nullopt;
    std::vector<std::string> folders;
    for (const auto& entry : *parsed) {
        // One entry of another type rejects the whole list, so remember_picked_folder sets the
        // file aside instead of saving over a list that was read only in part.
        if (!entry.is_string())
            return std::nullopt;
        folders.push_back(entry.get<std::string>());
    }
    return folders;
}

std::vector<std::string> load_picked(const std::optional<std::string>& file) {
    if (!file)
        return {};
    // Read under the picked list's lock: never through a link, never waiting on a FIFO.
    std::string text;
    if (read_state_file(*file, text) != StateFileRead::Found)
        return {};
    auto folders = decode_picked(text);
    return folders ? std::move(*folders) : std::vector<std::string>{};
}

// Paths and git's output can hold bytes that are not UTF-8, which JSON text cannot carry, hence
// the lossy conversion.
OrderedJson text_or_null(const std::optional<std::string>& text) {
    return text ? OrderedJson(utf8::lossy(*text)) : OrderedJson(nullptr);
}

// What a repository check found, and the one place its answer to the page is built.
struct RepoCheck {
    // The defaults are those of a refusal: refusal() sets nothing but the error.
    bool ok = false;
    std::optional<std::string> origin_url;
    bool matches_expected = false;
    std::optional<std::string> current_branch;
    bool dirty = false;
    std::optional<std::string> error;
    std::optional<std::string> root;

    // The origin is held here as git printed it and loses its user-info only in this function, so
    // no caller has to remember to strip it.
    OrderedJson answer() const {
        return OrderedJson{
            {"ok", ok},
            {"originUrl", origin_url ? OrderedJson(utf8::lossy(origin_url_for_page(*origin_url)))
                                     : OrderedJson(nullptr)},
            {"matchesExpected", matches_expected},
            {"currentBranch", text_or_null(current_branch)},
            {"dirty", dirty},
            {"error", error ? OrderedJson(*error) : OrderedJson(nullptr)},
            {"root", text_or_null(root)},
            {"anyFolder", true}};
    }
};

OrderedJson refusal(std::string sentence) {
    RepoCheck check;
    check.error = std::move(sentence);
    return check.answer();
}

// Where the repository lies: the folder, an ancestor below the home folder, or the one child
// checkout that fits; else the refusal.
Result<std::string> find_root(const Git& git, const std::string& folder,
                              const std::optional<std::string>& home, std::string_view expected,
                              std::string_view host) {
    // Only a denied permission ends the search here. With other errors, a missing ".git" among
    // them, it goes on to the ancestors and then the children.
    if (const int error = git_entry_error(folder); error == 0)
        return folder;
    else if (error == EACCES || error == EPERM)
        return make_error("Corvantile is not allowed to read that folder");
    // With home "/home/u" and folder "/home/u/src/app/lib", this tries "/home/u/src/app" and
    // "/home/u/src", then stops at "/home/u". With no known home it climbs until just below "/".
    for (std::string up = parent_of(folder); !up.empty() && up != "/"; up = parent_of(up)) {
        // Never the home folder or anything above it: a stray ".git" there would make every
        // folder of the user one repository.
        if (home && is_within(*home, up))
            break;
        if (holds_git(up))
            return up;
    }
    auto checkouts = find_child_checkouts(folder);
    if (!checkouts || checkouts->empty())
        return make_error("that folder is not a git repository");
    // A single checkout is taken without asking for its origin; the caller compares that
    // afterwards.
    if (checkouts->size() == 1)
        return checkouts->front();
    std::vector<std::string> fitting;
    // Each question starts git once, so the number asked is capped. The refusal below still names
    // all the checkouts found.
    const std::size_t asked = std::min(checkouts->size(), kChildCheckoutsAsked);
    for (std::size_t i = 0; i < asked; ++i)
        if (origin_matches(git, (*checkouts)[i], expected, host))
            fitting.push_back((*checkouts)[i]);
    // Only one fitting checkout settles the choice; with none, or with two or more, the user has
    // to pick a narrower folder.
    if (fitting.size() == 1)
        return fitting.front();
    std::vector<std::string> names;
    for (const auto& checkout : *checkouts)
        names.push_back(utf8::lossy(std::filesystem::path(checkout).filename().string()));
    // The directory listing comes in no particular order; sorting gives the same sentence for the
    // same checkouts.
    std::sort(names.begin(), names.end());
    std::string listed;
    for (const auto& name : names)
        listed += (listed.empty() ? "" : ", ") + name;
    return make_error("that folder holds several git checkouts: " + listed);
}

OrderedJson check_in_repository_mode(LocalAgentState& state, const RepoPlace& place,
                                     const std::string& folder, std::string_view expected) {
    // The folder must count as picked before a root is searched for or git is started in it.
    const auto picked = picked_folders(state, place);
    if (!is_picked_folder(picked, folder, place.home))
        return refusal("that folder was not picked on this computer");
    auto root = find_root(state.git, folder, place.home, expected, place.code_host);
    if (!root)
        return refusal(root.error());
    // The root can differ from the folder asked about, so it is tested again. With
    // "/home/u/app/src" picked and home "/home/u", the climb may end at "/home/u/app", which
    // passes as an ancestor holding ".git".
    if (!is_picked_folder(picked, *root, place.home))
        return refusal("that folder was not picked on this computer");

    auto origin = state.git.run(*root, {"remote", "get-url", "origin"}, 5s);
    if (!origin) {
        // A missing git and a missing remote both give no output above. "--version" needs no
        // repository, so its failure points to git itself.
        if (!state.git.run(*root, {"--version"}, 5s))
            return refusal("git is not installed on this computer");
        return refusal("the repository has no 'origin' remote");
    }
    const auto normalized = normalize_origin_url(*origin, place.code_host);
    const bool matches = normalized && ascii_iequal(*normalized, expected);
    const auto branch = state.git.run(*root, {"rev-parse", "--abbrev-ref", "HEAD"}, 5s);
    const auto status = state.git.run(*root, {"status", "--porcelain"}, 10s);
    // git trims its output already.
    const bool dirty = !status || !status->empty();
    // It is the root that becomes validated, not the folder asked about; the two differ when the
    // root was found above or below it. The answer's "root" tells the page which folder that is.
    if (matches)
        state.validated_dirs.with([&](PathSet& set) { path_set_insert(set, *root); });
    RepoCheck check;
    check.ok = matches;
    check.origin_url = origin;
    check.matches_expected = matches;
    check.current_branch = branch;
    check.dirty = dirty;
    check.root = *root;
    return check.answer();
}

} // namespace

RepoPlace current_repo_place() {
    RepoPlace place;
    place.data_folder = app_data_folder();
    // HOME is resolved because the folders compared with it are canonical too; through a link it
    // would not match them. An unset, empty or unresolvable HOME leaves the home folder unknown.
    if (const char* home = std::getenv("HOME"); home && *home)
        if (auto resolved = canonical(home))
            place.home = std::move(resolved.value());
    place.code_host = std::string(build::kCodeHost);
    return place;
}

std::optional<std::string> picked_folders_file(const RepoPlace& place) {
    if (!place.data_folder)
        return std::nullopt;
    return join_path(*place.data_folder, std::string(kPickedFile));
}

std::vector<std::string> picked_folders(LocalAgentState& state, const RepoPlace& place) {
    // No list means not loaded yet, whereas an empty list has been loaded and is not read from
    // disk again. The copy is made under the lock, so the caller can use it after the lock is
    // released.
    return state.picked_dirs.with([&](std::optional<std::vector<std::string>>& list) {
        if (!list)
            list = load_picked(picked_folders_file(place));
        return *list;
    });
}

void remember_picked_folder(LocalAgentState& state, const RepoPlace& place,
                            const std::string& folder) {
    // Held from the change to the end of the write, so that two picks at once reach the file in
    // the order they changed the list; otherwise an older snapshot could overwrite a newer one.
    // The list's own lock is released before the save, and readers do not wait for it.
    std::lock_guard save(state.picked_dirs_save);
    const auto snapshot =
        state.picked_dirs.with([&](std::optional<std::vector<std::string>>& list) {
            // The saved picks must be loaded before the new one is added, or the save below would
            // replace them with this folder alone.
            if (!list)
                list = load_picked(picked_folders_file(place));
            std::erase_if(*list, [&](const std::string& p) { return paths_equal(p, folder); });
            list->insert(list->begin(), folder);
            // A new pick on a full list makes 201 entries, and the last, least recent one is
            // dropped. Picking a known folder again only moves it to the front, as its old entry
            // was erased first.
            if (list->size() > kMaxPickedFolders)
                list->resize(kMaxPickedFolders);
            return *list;
        });
    const auto file = picked_folders_file(place);
    if (!file)
        return;
    std::error_code made;
    std::filesystem::create_directories(*place.data_folder, made);
    // By default dump throws on text that is not UTF-8. With `replace` such bytes are written as
    // replacement characters, so the entry stays exact in memory but not in the file.
    const std::string text = Json(snapshot).dump(2, ' ', false, Json::error_handler_t::replace);
    // A list that did not read was taken as empty: the file keeps the user's earlier picks
    // as "picked-folders.json.bak" instead of losing them to this save.
    if (auto kept = keep_unreadable_state_file(
            *file, [](std::string_view old) { return decode_picked(old).has_value(); });
        !kept) {
        place.log("local-agent: could not keep the picked folders: " + kept.error());
        // Without the backup the save is given up, so the old file stays as it is. The new pick
        // then lasts only as long as this state.
        return;
    }
    if (auto saved = write_state_file(*file, text); !saved)
        place.log("local-agent: could not keep the picked folders: " + saved.error());
}

bool is_picked_folder(const std::vector<std::string>& picked, std::string_view folder,
                      const std::optional<std::string>& home) {
    bool ancestor = false;
    for (const auto& entry : picked) {
        if (is_within(folder, entry))
            return true;
        // An ancestor is only noted, because a later entry may still contain the folder and settle
        // the answer without the stricter test below.
        ancestor = ancestor || is_within(entry, folder);
    }
    if (!ancestor || !home)
        return false;
    // With "/home/u/proj/sub" picked, "/home/u/proj" counts if it holds ".git", while "/home/u"
    // never does, even with a ".git" of its own.
    return is_within(folder, *home) && path_key(folder) != path_key(*home) &&
           holds_git(std::string(folder));
}

std::optional<std::vector<std::string>> find_child_checkouts(const std::string& folder) {
    // The deleter closes the directory on each way out of the function.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return std::nullopt;
    std::vector<std::string> checkouts;
    std::size_t seen = 0;
    while (seen < kChildListingLimit) {
        const dirent* entry = ::readdir(dir.get());
        if (!entry)
            break;
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // Hidden entries and plain files count towards the limit too: it bounds the entries
        // examined, not the checkouts found.
        ++seen;
        if (name.starts_with('.'))
            continue;
        const std::string child = join_path(folder, std::string(name));
        struct stat info {};
        if (::stat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && holds_git(child))
            checkouts.push_back(child);
    }
    return checkouts;
}

std::optional<std::string> normalize_origin_url(std::string_view url, std::string_view host) {
    std::string_view text = utf8::trim(url);
    while (text.ends_with(".git"))
        text.remove_suffix(4);
    std::string_view path;
    const std::string short_form = "git@" + std::string(host) + ":";
    const std::string marker = std::string(host) + "/";
    if (text.starts_with(short_form)) {
        path = text.substr(short_form.size());
    } else if (const auto at = text.find(marker); at != std::string_view::npos) {
        path = text.substr(at + marker.size());
    } else {
        return std::nullopt;
    }
    const auto slash = path.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    const std::string_view owner = path.substr(0, slash);
    std::string_view repo = path.substr(slash + 1);
    // Further components are dropped: "app/tree/main" becomes "app". Without another slash, find
    // gives npos and substr keeps the whole text.
    repo = repo.substr(0, repo.find('/'));
    if (owner.empty() || repo.empty())
        return std::nullopt;
    return std::string(host) + "/" + std::string(owner) + "/" + std::string(repo);
}

std::string origin_url_for_page(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos)
        return std::string(url);
    const std::size_t authority = scheme_end + 3;
    // The search for "@" is confined to the part before the path, query or fragment, so an "@"
    // further on is left alone.
    const auto authority_end = url.find_first_of("/?#", authority);
    const std::string_view host_part = url.substr(
        authority, authority_end == std::string_view::npos ? url.npos : authority_end - authority);
    const auto at = host_part.rfind('@');
    if (at == std::string_view::npos)
        return std::string(url);
    return std::string(url.substr(0, authority)) + std::string(url.substr(authority + at + 1));
}

bool origin_matches(const Git& git, const std::string& folder, std::string_view expected,
                    std::string_view host) {
    auto origin = git.run(folder, {"remote", "get-url", "origin"}, 5s);
    if (!origin)
        return false;
    auto normalized = normalize_origin_url(*origin, host);
    if (!normalized)
        return false;
    // Reached only with an origin on the host, so an empty expectation still excludes folders with
    // no origin or one elsewhere.
    return expected.empty() || ascii_iequal(*normalized, expected);
}

OrderedJson check_repo(LocalAgentState& state, const RepoPlace& place, std::string_view path,
                       std::string_view expected_repo) {
    // An expectation of nothing but white space is treated as none.
    const std::string_view expected = utf8::trim(expected_repo);
    auto folder = canonical(path);
    if (!folder)
        return refusal("that folder does not exist");
    if (!expected.empty())
        return check_in_repository_mode(state, place, *folder, expected);

    if (is_system_path(*folder, place.home))
        return refusal("that folder is part of the system");
    const auto picked = picked_folders(state, place);
    // Equality is required here: a folder merely inside or above a picked one goes through
    // repository mode instead.
    const bool exactly = std::any_of(picked.begin(), picked.end(),
                                     [&](const std::string& p) { return paths_equal(p, *folder); });
    if (!exactly)
        return check_in_repository_mode(state, place, *folder, "");

    std::optional<std::string> origin, branch;
    bool dirty = false;
    // git prints "false" inside a ".git" folder and fails outside a repository; neither equals
    // "true". The folder is still accepted then, with origin and branch null.
    if (state.git.run(*folder, {"rev-parse", "--is-inside-work-tree"}, 5s) == "true") {
        origin = state.git.run(*folder, {"remote", "get-url", "origin"}, 5s);
        branch = state.git.run(*folder, {"rev-parse", "--abbrev-ref", "HEAD"}, 5s);
        const auto status = state.git.run(*folder, {"status", "--porcelain"}, 10s);
        // Here a status without an answer leaves `dirty` false, unlike in repository mode.
        dirty = status && !status->empty();
    }
    // The user's own pick is enough here: no origin is compared and `matches_expected` stays
    // false. The folder itself is validated and given as the root, even if its work tree begins
    // higher up.
    state.validated_dirs.with([&](PathSet& set) { path_set_insert(set, *folder); });
    RepoCheck check;
    check.ok = true;
    check.origin_url = std::move(origin);
    check.current_branch = std::move(branch);
    check.dirty = dirty;
    check.root = *folder;
    return check.answer();
}

Json pick_repo_dir(LocalAgentState& state, const RepoPlace& place, const DialogWaiter& dialogs,
                   std::chrono::milliseconds limit) {
    auto chosen = dialogs.pick_folder({"Choose a repository folder"}, limit);
    if (chosen) {
        // The canonical path is remembered, since check_repo compares canonical paths with the
        // list. A folder that does not resolve or belongs to the system is left out without an
        // error.
        if (auto resolved = canonical(*chosen); resolved && !is_system_path(*resolved, place.home))
            remember_picked_folder(state, place, *resolved);
    }
    // The answer carries the dialog's own result whether or not the folder was remembered;
    // check_repo resolves the path again and gives the refusal.
    return picked_path_answer(chosen);
}

} // namespace corvantile
