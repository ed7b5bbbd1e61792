/*
 * Connects the page's two sound commands to a UiSound. Each handler gets its fields already read
 * into an argument struct, passes them to load or play, and turns the outcome into null or the
 * error text.
 */
#include "ui_sound/ui_sound_commands.hpp"

namespace corvantile {

namespace {

struct LoadArgs {
    std::string id;
    std::string pcm;
    void read_fields(FieldReader& r) {
        r.required("id", id);
        r.required("pcm", pcm);
    }
};

struct PlayArgs {
    std::string id;
    double gain = 0;
    void read_fields(FieldReader& r) {
        r.required("id", id);
        r.required("gain", gain);
    }
};

// A success has no value to report, so it becomes JSON null; a failure keeps its text unchanged.
Result<Json> null_or_error(Result<void> done) {
    if (!done)
        return make_error(done.error());
    return Json(nullptr);
}

} // namespace

// Both handlers keep a reference to `sound`, so it must outlive the last call the dispatcher makes
// to them.
void register_ui_sound_commands(Dispatcher& dispatcher, UiSound& sound) {
    dispatcher.add<LoadArgs>("ui_sound_load", [&sound](LoadArgs args) {
        return null_or_error(sound.load(args.id, args.pcm));
    });
    dispatcher.add<PlayArgs>("ui_sound_play", [&sound](PlayArgs args) {
        return null_or_error(sound.play(args.id, args.gain));
    });
}

void UiSound::register_commands(Dispatcher& dispatcher, const LaunchServices&) {
    register_ui_sound_commands(dispatcher, *this);
}

} // namespace corvantile
