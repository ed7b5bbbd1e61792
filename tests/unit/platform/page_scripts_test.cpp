#include "platform/page_scripts.hpp"

#include <gtest/gtest.h>

namespace corvantile::platform {
namespace {

TEST(PageScripts, TheKeyIsOnlyInTheBridgeWorldScriptAndQuotedAsJson) {
    const std::string key = "0123abcd";
    const std::string bridge = bridge_world_script(key);
    EXPECT_NE(bridge.find("const key = \"0123abcd\";"), std::string::npos);
    EXPECT_NE(bridge.find("handlers.corvantileIpc"), std::string::npos);
    EXPECT_NE(bridge.find("handlers.corvantileLink"), std::string::npos);
    EXPECT_EQ(bridge.find('@'), std::string::npos) << "a placeholder was left";
    // The document's address is taken before any page script runs, and calls come only as
    // events on this window, which no frame of another origin can dispatch.
    EXPECT_NE(bridge.find("const address = String(window.location.href);"), std::string::npos);
    EXPECT_NE(bridge.find("window.addEventListener('__corvantile_call'"), std::string::npos);
    const std::string api = page_api_script();
    EXPECT_NE(api.find("window.addEventListener('__corvantile_reply'"), std::string::npos);
    EXPECT_EQ(api.find('@'), std::string::npos) << "a placeholder was left";
    EXPECT_EQ(api.find(key), std::string::npos);
    // A key cannot break out of its string.
    EXPECT_NE(bridge_world_script("\"+alert(1)+\"").find(R"("\"+alert(1)+\"")"), std::string::npos);
}

TEST(PageScripts, DeliveryPassesTheBatchAsALiteral) {
    EXPECT_EQ(
        channel_delivery_script(R"([[1,{"kind":"line"}]])"),
        R"(window.__CORVANTILE_IPC__ && window.__CORVANTILE_IPC__._deliver([[1,{"kind":"line"}]]);)");
}

} // namespace
} // namespace corvantile::platform
