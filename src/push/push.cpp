#include "push/push.hpp"

namespace corvantile {

Push::~Push() = default;
void Push::request_push_permission(platform::App&) {}
void Push::publish_push_state(platform::Window&) {}

} // namespace corvantile
