/*
 * Turns the address of a navigation, response, request, link click or failed load into a plain
 * decision value, and carries that value out in a separate step. The decisions rest on the parsed
 * address, its origin against the context's app_origin, and what is known of the frame. A web
 * address from an unknown frame may pass the first stage unsettled, and decide_response then
 * settles it. The carry_out overloads perform the side effects and leave the verdict to their
 * caller.
 */
#include "navigation/navigation_policy.hpp"

#include "config/app_url.hpp"
#include "navigation/open_outside.hpp"

namespace corvantile {

namespace {

bool is_web(const Url& url) {
    return url.scheme() == "http" || url.scheme() == "https";
}

bool is_in_page(const Url& url) {
    return url.scheme() == "data" || url.scheme() == "blob" || url.scheme() == "about";
}

NavigationDecision verdict(PolicyVerdict v) {
    return NavigationDecision{v, {}, {}, {}};
}

NavigationDecision cancel_and_open_outside(Url url) {
    return NavigationDecision{PolicyVerdict::cancel, std::move(url), {}, {}};
}

std::optional<Url> parse(std::string_view uri) {
    auto parsed = Url::parse(uri);
    if (!parsed)
        return std::nullopt;
    return std::move(parsed.value());
}

std::optional<NavigationDecision> decide_subframe(const std::optional<Url>& url, bool download,
                                                  const NavigationContext& context) {
    if (!url)
        return std::nullopt;
    // Tested before `download`: a subframe ping flagged as a download would otherwise pass on to
    // decide_navigation, where the main page's origin could get it honoured.
    if (url->scheme() == kPingScheme) {
        NavigationDecision refused = verdict(PolicyVerdict::cancel);
        refused.log_line = std::string(kSubframePingRefusedLine);
        return refused;
    }
    if (download)
        return std::nullopt;
    if (is_in_page(*url))
        return verdict(PolicyVerdict::allow);
    // A quiet host returns before any log line is set. An empty host is never quiet, so a URL
    // without one goes on to the scheme test.
    if (is_quiet_frame_host(context.frame_hosts, url->host()))
        return verdict(PolicyVerdict::allow);
    if (is_web(*url)) {
        NavigationDecision allowed = verdict(PolicyVerdict::allow);
        allowed.log_line = subframe_allowed_line(url->host());
        return allowed;
    }
    // A mailto: link in a subframe ends here, and decide_navigation then cancels it and hands it
    // outside.
    return std::nullopt;
}

} // namespace

NavigationContext default_navigation_context() {
    NavigationContext context;
    context.app_origin = app_origin();
    std::string host;
    // If the origin does not parse, the host stays empty and matches no frame, because
    // is_quiet_frame_host turns empty hosts away first.
    if (auto origin = Url::parse(context.app_origin))
        host = origin->host();
    context.frame_hosts = default_frame_hosts(std::move(host));
    return context;
}

std::string subframe_allowed_line(std::string_view host) {
    return "navigation: subframe on " + std::string(host.empty() ? "?" : host) +
           " allowed (T-1256)";
}

std::optional<NavigationDecision> decide_frame(const NavigationAttempt& request,
                                               const NavigationContext& context) {
    const std::optional<Url> url = parse(request.uri);
    switch (request.main_frame) {
    case MainFrame::yes:
        return std::nullopt;
    case MainFrame::no:
        return decide_subframe(url, request.download, context);
    case MainFrame::unknown:
        // A page on another origin may be a frame of the application (a payment form, a video)
        // or a link leaving it: only the response stage can tell.
        if (url && is_web(*url) && url->origin() != context.app_origin)
            return verdict(PolicyVerdict::allow_until_response);
        return std::nullopt;
    }
    return std::nullopt;
}

NavigationDecision decide_navigation(const NavigationAttempt& request,
                                     const NavigationContext& context) {
    // A decision by the frame is final: an unknown frame going to another web origin gets
    // allow_until_response here and never reaches the cancel at the end.
    if (auto by_frame = decide_frame(request, context))
        return *by_frame;

    std::optional<Url> url = parse(request.uri);
    // Without a scheme there is nothing open_outside could open.
    if (!url)
        return verdict(PolicyVerdict::cancel);
    if (url->scheme() == kPingScheme) {
        NavigationDecision decision = verdict(PolicyVerdict::cancel);
        // The sending page decides, not the ping's own address. The verdict is cancel either way,
        // so a refused ping simply carries nothing to do.
        if (ping_accepted(request.current_page, context.app_origin))
            decision.ping = parse_ping(*url, context.is_app_path);
        return decision;
    }
    if (is_in_page(*url))
        return verdict(PolicyVerdict::allow);
    // The exact origin: plain http on the application's host, or another port, is another
    // site and leaves the window.
    if (is_web(*url) && url->origin() == context.app_origin)
        return verdict(PolicyVerdict::allow);
    // The scheme is not narrowed here but in plan_open_outside: a file: address is cancelled and
    // then opens nothing.
    return cancel_and_open_outside(std::move(*url));
}

ResponseDecision decide_response(std::string_view uri, bool main_frame,
                                 const NavigationContext& context) {
    ResponseDecision decision;
    std::optional<Url> url = parse(uri);
    if (!url || !is_web(*url))
        return decision;
    if (main_frame) {
        if (url->origin() != context.app_origin) {
            decision.verdict = ResponseVerdict::cancel;
            decision.open_outside = std::move(*url);
        }
        return decision;
    }
    // An unknown frame's navigation to another origin was let through without a log line, so a
    // subframe among those gets its line here.
    if (!is_quiet_frame_host(context.frame_hosts, url->host()))
        decision.log_line = subframe_allowed_line(url->host());
    return decision;
}

NavigationDecision decide_top_request(std::string_view uri, const NavigationContext& context) {
    std::optional<Url> url = parse(uri);
    // Unlike in decide_navigation, an address that does not parse goes on here.
    if (!url || !is_web(*url) || url->origin() == context.app_origin)
        return verdict(PolicyVerdict::allow);
    return cancel_and_open_outside(std::move(*url));
}

NavigationDecision decide_link_click(std::string_view uri,
                                     const std::optional<std::string>& current_page,
                                     const NavigationContext& context) {
    // The cancel stands on every path; the conditions below settle only whether the address also
    // opens outside.
    NavigationDecision decision = verdict(PolicyVerdict::cancel);
    std::optional<Url> url = parse(uri);
    // Only the application's own page hands links out, as only it sends pings.
    if (!url || !is_web(*url) || url->origin() == context.app_origin ||
        !ping_accepted(current_page, context.app_origin))
        return decision;
    decision.open_outside = std::move(*url);
    return decision;
}

LoadFailureDecision decide_load_failure(const LoadFailure& failure,
                                        const NavigationContext& context) {
    LoadFailureDecision decision;
    // Must come before `interrupted`, since a load stopped and handed out may be both and still
    // has to keep the page. open_outside stays empty so that the address does not open twice.
    if (failure.handed_out) {
        decision.keep_page = true;
        return decision;
    }
    // A response cancelled by decide_response counts as an interruption and its address was
    // already handed out, so reaching the origin test could open it again.
    if (failure.interrupted)
        return decision;
    std::optional<Url> url = parse(failure.uri);
    if (url && is_web(*url) && url->origin() != context.app_origin) {
        decision.keep_page = true;
        decision.open_outside = std::move(*url);
    }
    return decision;
}

namespace {
void carry_out_common(const std::optional<std::string>& log_line, const std::optional<Url>& outside,
                      const NavigationEffects& effects) {
    if (log_line && effects.log)
        effects.log(*log_line);
    // open_outside calls its log without testing it, and calling an empty std::function throws, so
    // a missing log is replaced by one that does nothing.
    if (outside && effects.opener)
        open_outside(*outside, *effects.opener, effects.log ? effects.log : LogSink([](auto) {}));
}
} // namespace

void carry_out(const NavigationDecision& decision, const NavigationEffects& effects) {
    carry_out_common(decision.log_line, decision.open_outside, effects);
    if (decision.ping)
        carry_out_ping(*decision.ping, effects.pings);
}

void carry_out(const ResponseDecision& decision, const NavigationEffects& effects) {
    carry_out_common(decision.log_line, decision.open_outside, effects);
}

// This decision has no log line, and keep_page is left to the caller, as a verdict is.
void carry_out(const LoadFailureDecision& decision, const NavigationEffects& effects) {
    carry_out_common(std::nullopt, decision.open_outside, effects);
}

} // namespace corvantile
