/*
 * Finds the installed agent programs and reports what each can do. Detector::detect_harnesses runs
 * detect_harness for each harness, normally on a thread of its own: it locates the program, asks
 * its version, checks for headless support and then runs the program's own listing command, whose
 * output a parser turns into models. Claude goes through detect_claude_info instead, and a usable
 * Codex also receives Ollama's models. A step that fails leaves its fields at their initial
 * values, so the caller gets a partial result and not an error.
 */
#include "detection/detection.hpp"

#include "agent_programs/codex_folder.hpp"
#include "agent_programs/model_id.hpp"
#include "base/panic.hpp"
#include "base/utf8.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <semaphore>
#include <sys/stat.h>
#include <system_error>
#include <thread>

namespace corvantile {

namespace {

// An absent text becomes null, so the member is still present in the object.
OrderedJson text_or_null(const std::optional<std::string>& text) {
    return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

OrderedJson models_json(const std::vector<HarnessModel>& models) {
    OrderedJson out = OrderedJson::array();
    for (const auto& model : models)
        out.push_back(OrderedJson{{"id", model.id}, {"label", model.label}});
    return out;
}

// Adds a model unless its id is unusable or listed already; false once the list is full.
bool offer(std::vector<HarnessModel>& models, std::string id, std::string label) {
    if (models.size() >= kMaxListedModels)
        return false;
    // A refused id still returns true: the caller should go on to its next entry, and only a full
    // list ends the scan.
    if (!is_usable_model_id(id))
        return true;
    // The first entry with an id wins and keeps its label and its place.
    for (const auto& model : models) {
        if (model.id == id)
            return true;
    }
    models.push_back({std::move(id), std::move(label)});
    // The entry that takes the last place already returns false, which spares the caller from
    // reading one more.
    return models.size() < kMaxListedModels;
}

// Calls `fn` with each line of `text`, trimmed of white space, until it returns false.
template <class Fn> void each_trimmed_line(std::string_view text, Fn fn) {
    // Blank lines are handed over too: "a\n\nb" calls fn with "a", "" and "b". A line break at the
    // very end adds no extra empty line, because pos then equals the size.
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        if (!fn(utf8::trim(text.substr(pos, end - pos))))
            return;
        // Steps over the line break. After a last line without one, pos is one past the size,
        // which ends the loop as well.
        pos = end + 1;
    }
}

// The text up to its first white space.
std::string_view first_word(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // decode_at moves pos past the character it reads, so its start is kept here to cut the
        // word before the white space.
        const std::size_t here = pos;
        if (utf8::is_white_space(utf8::decode_at(text, pos)))
            return text.substr(0, here);
    }
    return text;
}

// A path may hold bytes that are not UTF-8, which JSON text cannot carry. The result is for
// showing and logging; programs are started with the original path.
std::string path_text(const std::string& path) {
    return utf8::lossy(path);
}

// stat follows symbolic links, so a link to a regular file counts and a directory does not.
bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

const char* flag(bool value) {
    return value ? "true" : "false";
}

// One entry of Codex's catalogue; a catalogue with an entry that does not read is not used.
struct CatalogModel {
    // The one required member: without a text here the whole catalogue is refused.
    std::string slug;
    std::optional<std::string> display_name;
    std::optional<std::string> visibility;
    // Lower numbers are listed first; a model without a priority comes after those that have one.
    std::optional<std::int64_t> priority;
};

// Stricter than omp_models, which skips a bad entry: here one entry of the wrong shape gives
// nothing for the whole catalogue. An empty "models" array is still a valid, empty result.
std::optional<std::vector<CatalogModel>> read_catalog(std::string_view text) {
    Json catalog = parse_lenient(text);
    if (catalog.is_discarded() || !catalog.is_object())
        return std::nullopt;
    auto models = catalog.find("models");
    if (models == catalog.end() || !models->is_array())
        return std::nullopt;
    std::vector<CatalogModel> out;
    for (const auto& entry : *models) {
        if (!entry.is_object())
            return std::nullopt;
        CatalogModel model;
        auto slug = entry.find("slug");
        if (slug == entry.end() || !slug->is_string())
            return std::nullopt;
        model.slug = slug->get<std::string>();
        // Both optional texts follow one rule: a missing or null member leaves the slot empty, and
        // a value of another type refuses the catalogue.
        for (auto [key, slot] : {std::pair{"display_name", &model.display_name},
                                 std::pair{"visibility", &model.visibility}}) {
            auto it = entry.find(key);
            if (it == entry.end() || it->is_null())
                continue;
            if (!it->is_string())
                return std::nullopt;
            *slot = it->get<std::string>();
        }
        if (auto it = entry.find("priority"); it != entry.end() && !it->is_null()) {
            // The JSON library keeps non-negative integers as unsigned. One above
            // 9223372036854775807 would turn negative in the conversion below and sort to the
            // front, so it is refused first.
            if (it->is_number_unsigned()) {
                if (it->get<std::uint64_t>() >
                    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                    return std::nullopt;
            } else if (!it->is_number_integer()) {
                // A fraction such as 1.5 or a text ends here; a negative integer is not unsigned
                // but passes this test and is kept.
                return std::nullopt;
            }
            model.priority = it->get<std::int64_t>();
        }
        out.push_back(std::move(model));
    }
    return out;
}

} // namespace

// Sets the harness alone. detect_harness starts from this value, and detect_harnesses fills its
// result with it beforehand, so an early return or a panic still leaves a complete entry.
HarnessInfo HarnessInfo::not_found(Harness harness) {
    HarnessInfo info;
    info.harness = harness;
    return info;
}

// OrderedJson keeps the members in the order written here.
OrderedJson HarnessInfo::to_json() const {
    return OrderedJson{{"harness", std::string(harness_id(harness))},
                       {"found", found},
                       {"path", text_or_null(path)},
                       {"version", text_or_null(version)},
                       {"usable", usable},
                       {"meetsMin", meetsMin},
                       {"supportsEffort", supportsEffort},
                       {"supportsChrome", supportsChrome},
                       {"models", models_json(models)},
                       {"defaultModel", text_or_null(defaultModel)}};
}

OrderedJson ClaudeInfo::to_json() const {
    return OrderedJson{{"found", found},
                       {"path", text_or_null(path)},
                       {"version", text_or_null(version)},
                       {"meetsMin", meetsMin},
                       {"supportsEffort", supportsEffort},
                       {"supportsChrome", supportsChrome}};
}

OrderedJson OllamaInfo::to_json() const {
    return OrderedJson{{"found", found},
                       {"path", text_or_null(path)},
                       {"running", running},
                       {"models", models_json(models)}};
}

OrderedJson harness_infos_json(const std::vector<HarnessInfo>& infos) {
    OrderedJson out = OrderedJson::array();
    for (const auto& info : infos)
        out.push_back(info.to_json());
    return out;
}

// An unknown version, whether missing or unreadable, counts as too old.
bool claude_meets_min(const std::optional<std::string>& version_text) {
    if (!version_text)
        return false;
    auto version = parse_version(*version_text);
    return version && *version >= kClaudeMinimum;
}

std::vector<HarnessModel> codex_catalog_models(std::string_view text) {
    auto catalog = read_catalog(text);
    if (!catalog)
        return {};
    std::vector<CatalogModel> listed;
    for (auto& model : *catalog) {
        // A model without a visibility compares unequal to "list" and is left out as well.
        if (model.visibility == "list" && is_usable_model_id(model.slug))
            listed.push_back(std::move(model));
    }
    // Stable, so that equal priorities, and models without any, keep the catalogue's order:
    // priorities 5, none, 1, none come out as 1, 5, none, none.
    std::stable_sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) {
        if (!a.priority || !b.priority)
            return a.priority.has_value() && !b.priority.has_value();
        return *a.priority < *b.priority;
    });
    std::vector<HarnessModel> models;
    for (auto& model : listed) {
        // The limit is applied after sorting, so the models dropped are the last in priority and
        // not the last in the text.
        if (models.size() >= kMaxListedModels)
            break;
        // Copied and not moved, because the slug is still needed as the id below. A display name
        // of white space alone does not replace it.
        std::string label = model.slug;
        if (model.display_name && !utf8::trim(*model.display_name).empty())
            label = *model.display_name;
        models.push_back({std::move(model.slug), std::move(label)});
    }
    return models;
}

GrokModels grok_models(std::string_view text) {
    constexpr std::string_view kDefault = "Default model:";
    GrokModels out;
    each_trimmed_line(text, [&](std::string_view line) {
        // Tested before the bullets. A usable value replaces an earlier default, an unusable one
        // leaves it alone, and reading goes on because the models may follow.
        if (line.starts_with(kDefault)) {
            std::string value(utf8::trim(line.substr(kDefault.size())));
            if (is_usable_model_id(value))
                out.defaultModel = std::move(value);
            return true;
        }
        if (line.starts_with("* ") || line.starts_with("- ")) {
            // Drops the two-character bullet and whatever follows the id: "* abc (default)" gives
            // "abc".
            std::string id(first_word(line.substr(2)));
            return offer(out.models, id, id);
        }
        return true;
    });
    return out;
}

std::vector<HarnessModel> opencode_models(std::string_view text) {
    std::vector<HarnessModel> models;
    each_trimmed_line(text, [&](std::string_view line) {
        // Only lines with a slash, as in "provider/model", can name a model, which passes over
        // blank lines and plain headings. Models under "ollama/" are left out.
        if (line.find('/') == std::string_view::npos || line.starts_with("ollama/"))
            return true;
        return offer(models, std::string(line), std::string(line));
    });
    return models;
}

std::vector<HarnessModel> omp_models(std::string_view text) {
    std::vector<HarnessModel> models;
    Json listing = parse_lenient(text);
    if (listing.is_discarded() || !listing.is_object())
        return models;
    auto entries = listing.find("models");
    if (entries == listing.end() || !entries->is_array())
        return models;
    for (const auto& entry : *entries) {
        if (!entry.is_object())
            continue;
        // A provider that is not a text compares unequal to "ollama", so such an entry stays in.
        if (auto provider = entry.find("provider");
            provider != entry.end() && *provider == "ollama")
            continue;
        auto selector = entry.find("selector");
        if (selector == entry.end() || !selector->is_string())
            continue;
        std::string id = selector->get<std::string>();
        auto name = entry.find("name");
        // The label falls back to a copy of the id, made before the id is moved into offer.
        std::string label =
            name != entry.end() && name->is_string() ? name->get<std::string>() : id;
        if (!offer(models, std::move(id), std::move(label)))
            break;
    }
    return models;
}

std::vector<HarnessModel> ollama_list_models(std::string_view text) {
    std::vector<HarnessModel> models;
    std::size_t pos = 0;
    // The size is tested here, so the result of offer can be ignored below.
    while (pos < text.size() && models.size() < kMaxListedModels) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        // The name is the first column: "abc:8b  123  4 GB" gives the label "abc:8b" and the id
        // "ollama:abc:8b".
        const std::string name(first_word(text.substr(pos, end - pos)));
        pos = end + 1;
        // offer sees only the prefixed id, so the bare name is tested first; the empty name of a
        // blank line would otherwise reach it as "ollama:".
        if (is_usable_model_id(name))
            offer(models, "ollama:" + name, name);
    }
    return models;
}

// The order is the preference: detect_ollama_info takes the first of these that is a regular file.
std::vector<std::string> ollama_candidates(const std::optional<std::string>& home) {
    std::vector<std::string> out = {"/usr/local/bin/ollama", "/usr/bin/ollama"};
    if (home)
        out.push_back(*home + "/.local/bin/ollama");
    return out;
}

Detector Detector::from_process(LoginShellEnv& login_env) {
    Detector detector;
    // The lookup and the probes get the address of login_env and not a copy, so it must outlive
    // the detector.
    detector.lookup = ProgramLookup::from_process(&login_env);
    detector.probes = ProgramProbes::from_process(&login_env);
    // The namespace is spelled out because the member of the same name hides the function here.
    detector.ollama_candidates = corvantile::ollama_candidates(home_folder(process_env));
    detector.shell = login_shell_program();
    detector.log = app_log_sink();
    return detector;
}

void Detector::write_log(std::string_view line) const {
    // A detector without a sink works the same, only silently.
    if (log)
        log(line);
}

std::optional<ChildOutput> Detector::list(const std::string& program,
                                          std::optional<Harness> harness,
                                          const std::vector<std::string>& args,
                                          std::chrono::milliseconds limit) const {
    ChildCommand command(program);
    command.args(args);
    // Gives the child the login shell's environment, fitted to the harness if there is one;
    // Ollama's listing passes none.
    if (probes.login_env)
        probes.login_env->apply(command, harness);
    auto output = run_with_timeout(std::move(command), limit, probes.limits);
    // A failing exit status discards the output too, so a list cut short by an error is not taken
    // for the full one.
    if (!output || !output->status.success())
        return std::nullopt;
    // Replaced in place by valid UTF-8, so the parsers and the JSON built from their results work
    // on valid text.
    output->stdout_bytes = utf8::lossy(output->stdout_bytes);
    return output;
}

ClaudeInfo Detector::detect_claude_info() const {
    ClaudeInfo info;
    auto install = lookup.detect_claude_path();
    if (!install) {
        write_log("local-agent: detect_claude found no binary");
        return info;
    }
    info.found = true;
    info.path = path_text(install->path);
    info.version = install->version;
    info.meetsMin = claude_meets_min(install->version);
    // The help text is consulted only for a version that meets the minimum; for an older one both
    // flags keep their initial values.
    if (info.meetsMin) {
        info.supportsEffort = probes.help_mentions(Harness::claude, install->path, {}, "--effort");
        info.supportsChrome = probes.help_mentions(Harness::claude, install->path, {}, "--chrome");
    }
    write_log("local-agent: detect_claude path=" + *info.path +
              " version=" + info.version.value_or("?") + " meets_min=" + flag(info.meetsMin) +
              " effort=" + flag(info.supportsEffort) + " chrome=" + flag(info.supportsChrome));
    return info;
}

OllamaInfo Detector::detect_ollama_info() const {
    OllamaInfo info;
    std::optional<std::string> program;
    // The fixed places come first because checking them starts no process; the shell is asked only
    // when none of them has the program.
    for (const auto& candidate : ollama_candidates) {
        if (is_regular_file(candidate)) {
            program = candidate;
            break;
        }
    }
    if (!program) {
        ChildCommand command(shell);
        // "-l" makes it a login shell, which reads the user's profile, so that a PATH set there is
        // searched.
        command.args({"-l", "-c", "command -v ollama"});
        for (const auto& [name, value] : lookup.shell_env)
            command.set_env(name, value);
        auto output = run_with_timeout(std::move(command), ollama_shell_timeout, probes.limits);
        if (output && output->status.success()) {
            std::string answer(utf8::trim(utf8::lossy(output->stdout_bytes)));
            // `command -v` answers a bare word for an alias or a function: only a program can
            // be started.
            if (is_runnable_program(answer))
                program = std::move(answer);
        }
    }
    if (!program) {
        write_log("local-agent: detect_ollama found no binary");
        return info;
    }
    info.found = true;
    info.path = path_text(*program);
    auto listing = list(*program, std::nullopt, {"list"}, ollama_list_timeout);
    // "ollama list" needs the Ollama server to answer, so its success doubles as the running test.
    // An installed program with a stopped server gives found true, running false and no models.
    info.running = listing.has_value();
    if (listing)
        info.models = ollama_list_models(listing->stdout_bytes);
    write_log("local-agent: detect_ollama path=" + *info.path + " running=" + flag(info.running) +
              " models=" + std::to_string(info.models.size()));
    return info;
}

HarnessInfo Detector::detect_harness(Harness harness) const {
    HarnessInfo info = HarnessInfo::not_found(harness);
    const std::string id(harness_id(harness));
    // Claude returns from this branch, so no listing is run for it and its models and default
    // model are not filled in here.
    if (harness == Harness::claude) {
        const ClaudeInfo claude = detect_claude_info();
        info.found = claude.found;
        info.path = claude.path;
        info.version = claude.version;
        if (claude.version) {
            // Reduces the version to its three numbers: a text read as 1, 2 and 3 becomes "1.2.3".
            // One that does not parse stays as Claude gave it.
            if (auto version = parse_version(*claude.version))
                info.version = std::to_string(version->major) + "." +
                               std::to_string(version->minor) + "." +
                               std::to_string(version->patch);
        }
        info.meetsMin = claude.meetsMin;
        // Claude is judged by its version; the other harnesses are judged by the headless probe
        // below.
        info.usable = claude.found && claude.meetsMin;
        info.supportsEffort = claude.supportsEffort;
        info.supportsChrome = claude.supportsChrome;
        return info;
    }

    auto program = lookup.which_in_login_shell(harness);
    if (!program) {
        write_log("local-agent: detect_harnesses " + id + " found no binary");
        return info;
    }
    info.found = true;
    info.path = path_text(*program);
    // A version that cannot be read does not stop the detection: it stays empty and is logged as
    // "?".
    if (auto version = probes.probe_version(harness, *program, version_timeout))
        info.version = std::to_string(version->major) + "." + std::to_string(version->minor) + "." +
                       std::to_string(version->patch);
    info.usable = probes.supports_headless(harness, *program);
    // Listing commands are run only for a usable program. A listing that fails leaves the models
    // empty without making the program unusable.
    if (info.usable) {
        switch (harness) {
        case Harness::codex:
            if (auto out = list(*program, harness, {"debug", "models"}, listing_timeout))
                info.models = codex_catalog_models(out->stdout_bytes);
            // Ollama's models come after the catalogue's, also when the catalogue did not
            // read.
            for (auto& model : detect_ollama_info().models)
                info.models.push_back(std::move(model));
            // Asked for separately from the listing, so a default can be reported even when the
            // catalogue gave no models.
            info.defaultModel = codex_default_model(env);
            break;
        case Harness::grok:
            if (auto out = list(*program, harness, {"models"}, listing_timeout)) {
                GrokModels grok = grok_models(out->stdout_bytes);
                info.models = std::move(grok.models);
                info.defaultModel = std::move(grok.defaultModel);
            }
            break;
        case Harness::opencode:
            if (auto out = list(*program, harness, {"models"}, listing_timeout))
                info.models = opencode_models(out->stdout_bytes);
            break;
        case Harness::omp:
            if (auto out = list(*program, harness, {"models", "--json"}, listing_timeout))
                info.models = omp_models(out->stdout_bytes);
            break;
        // A harness without a listing command here stays usable with an empty model list.
        default:
            break;
        }
    }
    write_log("local-agent: detect_harnesses " + id + " path=" + *info.path +
              " version=" + info.version.value_or("?") + " usable=" + flag(info.usable) +
              " models=" + std::to_string(info.models.size()) +
              " default=" + info.defaultModel.value_or("?"));
    return info;
}

std::vector<HarnessInfo> Detector::detect_harnesses() const {
    std::vector<HarnessInfo> infos;
    infos.reserve(kAllHarnesses.size());
    // Filled before any thread starts: each detection then writes only its own index, the vector
    // does not grow meanwhile, and the order is that of kAllHarnesses whichever detection ends
    // first.
    for (Harness harness : kAllHarnesses)
        infos.push_back(HarnessInfo::not_found(harness));
    std::size_t parallel = parallel_programs;
    // Zero means choose by processor count. hardware_concurrency may return 0 when it cannot tell,
    // and the lower bound turns 0 or 1 into 2, while 8 stays 8.
    if (parallel == 0)
        parallel = std::max<std::size_t>(2, std::thread::hardware_concurrency());
    // Limits the detections at work, not the threads: all threads may start, and those beyond the
    // limit wait in acquire.
    std::counting_semaphore<> slots(static_cast<std::ptrdiff_t>(parallel));
    std::vector<std::thread> threads;
    // With the room reserved, adding a thread cannot fail on growing the vector while earlier
    // threads are running.
    threads.reserve(kAllHarnesses.size());
    for (std::size_t i = 0; i < kAllHarnesses.size(); ++i) {
        // A detection that panics leaves its not-found entry in place.
        auto detect = [this, &infos, &slots, i] {
            slots.acquire();
            run_catching_panics([&] { infos[i] = detect_harness(kAllHarnesses[i]); });
            // Also reached after a panic, which run_catching_panics has absorbed. A slot not given
            // back could leave the waiting detections, and then the join below, stuck.
            slots.release();
        };
        try {
            threads.emplace_back(detect);
        } catch (const std::system_error&) {
            // No thread to be had: detect this one here rather than end the process.
            detect();
        }
    }
    // The threads hold references to infos and slots, which are locals, so each must end before
    // the return; destroying an unjoined thread would also terminate the process.
    for (auto& thread : threads)
        thread.join();
    return infos;
}

} // namespace corvantile
