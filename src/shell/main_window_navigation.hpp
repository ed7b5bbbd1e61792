#pragma once

#include "navigation/navigation.hpp"

#include <memory>

namespace corvantile {

struct Subsystems;

// The application's navigation over its main window: the navigation policy decides, and its
// effects (links opened outside, pings to the badge, theme, window, now playing) act on the
// application attached at set-up. Decisions asked before attach let everything through.
class MainWindowNavigation : public Navigation {
public:
    // `subsystems` (the notification destinations, the now-playing switch) is read at attach
    // and must outlive this object.
    explicit MainWindowNavigation(const Subsystems& subsystems);
    ~MainWindowNavigation() override;

    void attach(platform::App& app) override;

    platform::NavigationVerdict
    handle_navigation(const platform::NavigationRequest& request) override;
    platform::NavigationVerdict handle_response(const platform::ResponseRequest& response) override;
    platform::NavigationVerdict handle_top_request(const platform::TopRequest& request) override;
    platform::NavigationVerdict
    handle_load_failure(const platform::TopLoadFailure& failure) override;
    void handle_link_click(const platform::LinkClick& click) override;
    void handle_new_window(const platform::NewWindowRequest& request) override;

private:
    struct Attached;
    const Subsystems& m_subsystems;
    std::unique_ptr<Attached> m_attached;
};

} // namespace corvantile
