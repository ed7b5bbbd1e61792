#pragma once

#include "platform/app.hpp"

#include <string>

namespace corvantile::platform {

// The controls of the window labelled `label` in `app`, whichever window bears the label when
// one is used; every control answers "window not found" while none does. Both the framework
// and the fakes hand out this one. Main thread only.
class WindowControlByLabel final : public WindowControl {
public:
    WindowControlByLabel(App& app, std::string label) : m_app(app), m_label(std::move(label)) {}

    Result<void> close() override;
    Result<void> minimize() override;
    Result<bool> is_maximized() override;
    Result<void> maximize() override;
    Result<void> unmaximize() override;

private:
    App& m_app;
    std::string m_label;
};

} // namespace corvantile::platform
