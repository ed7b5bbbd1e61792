#pragma once

#include "commands/subsystem.hpp"
#include "platform/app.hpp"

namespace corvantile {

// What the main web view asks before it goes somewhere: each hook of the web view is one
// member. The base class lets everything through and acts on nothing (the framework's own
// handling). Every member is called on the main thread.
class Navigation : public Subsystem {
public:
    ~Navigation() override;

    // Set-up, before the main window exists: the application the decisions act on.
    void attach(platform::App& app) override;

    virtual platform::NavigationVerdict
    handle_navigation(const platform::NavigationRequest& request);
    virtual platform::NavigationVerdict handle_response(const platform::ResponseRequest& response);
    virtual platform::NavigationVerdict handle_top_request(const platform::TopRequest& request);
    virtual platform::NavigationVerdict
    handle_load_failure(const platform::TopLoadFailure& failure);
    virtual void handle_link_click(const platform::LinkClick& click);
    virtual void handle_new_window(const platform::NewWindowRequest& request);
};

} // namespace corvantile
