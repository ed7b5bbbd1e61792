#include "local_agent/local_agent_commands.hpp"

#include "config/context.hpp"
#include "local_agent/app_folders.hpp"

namespace corvantile {

namespace {

struct PrepareAppDirArgs {
    std::string label;
    std::vector<AppFileInput> files;
    void read_fields(FieldReader& reader) {
        reader.required("label", label);
        reader.required("files", files, read_app_files);
    }
};

struct PathArgs {
    std::string path;
    void read_fields(FieldReader& reader) { reader.required("path", path); }
};

} // namespace

void register_local_agent_commands(Dispatcher& dispatcher, LocalAgentState& state,
                                   const DialogWaiter& /*dialogs*/) {
    dispatcher.add<PrepareAppDirArgs>("prepare_app_dir", [&state](PrepareAppDirArgs args) {
        AppFolderPlace place;
        place.data_folder = app_data_folder();
        auto folder = prepare_app_dir(state, args.label, args.files, place);
        if (!folder)
            return Result<Json>(make_error(folder.error()));
        return Result<Json>(Json(std::move(folder.value())));
    });
    dispatcher.add<PathArgs>("read_app_dir",
                             [&state](PathArgs args) { return read_app_dir(state, args.path); });
}

} // namespace corvantile
