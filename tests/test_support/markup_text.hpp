#pragma once

#include <glib.h>
#include <optional>
#include <string>

namespace corvantile::test_support {

// The text a markup reader (a notification server that takes body markup) shows for `markup`;
// none when it does not parse.
inline std::optional<std::string> markup_as_text(const std::string& markup) {
    std::string text;
    GMarkupParser parser = {};
    parser.text = [](GMarkupParseContext*, const gchar* chunk, gsize length, gpointer data,
                     GError**) { static_cast<std::string*>(data)->append(chunk, length); };
    GMarkupParseContext* context = g_markup_parse_context_new(&parser, {}, &text, nullptr);
    const std::string document = "<markup>" + markup + "</markup>";
    const bool parsed =
        g_markup_parse_context_parse(context, document.data(), gssize(document.size()), nullptr) &&
        g_markup_parse_context_end_parse(context, nullptr);
    g_markup_parse_context_free(context);
    if (!parsed)
        return std::nullopt;
    return text;
}

} // namespace corvantile::test_support
