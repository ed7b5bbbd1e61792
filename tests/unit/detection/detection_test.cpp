/*
 * Checks how the printed output of several command-line tools is turned into a list of models,
 * plus a version test and the search path for one tool. Each parser takes the whole text and
 * returns id and label pairs. Output that cannot be read gives an empty list instead of an error,
 * so callers need no separate failure path.
 */
#include "detection/detection.hpp"

#include <gtest/gtest.h>

namespace corvantile {
namespace {

using Models = std::vector<HarnessModel>;

TEST(Detection, ClaudeCodeMeetsTheMinimumFrom2_1_223) {
    // Parts are compared as numbers from the left: 2.0.500 fails because 0 is below 1, whatever
    // its last part, and 2.2.0 passes although 0 is below 223. The version must open the text, so
    // "claude 2.1.300" fails, as does a missing text.
    const struct {
        std::optional<std::string> text;
        bool meets;
    } cases[] = {
        {"2.1.223 (Claude Code)", true},  {"2.2.0", true},    {"3.0.0", true},
        {"2.1.222 (Claude Code)", false}, {"1.9.999", false}, {"2.0.500", false},
        {"claude 2.1.300", false},        {"", false},        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("none"));
        EXPECT_EQ(claude_meets_min(c.text), c.meets);
    }
}

TEST(Detection, CodexCatalogueListsVisibleUsableModelsByPriority) {
    // In the first row z leads with -1, b and a tie at 2 and keep their input order, and c, with
    // no priority, comes last. The hidden h and the capital U are dropped, and b's blank display
    // name gives way to its slug. One malformed entry empties the whole list.
    const struct {
        const char* name;
        std::string text;
        Models models;
    } cases[] = {
        {"order",
         R"({"models":[{"slug":"c","visibility":"list"},{"slug":"b","visibility":"list",)"
         R"("priority":2,"display_name":" "},{"slug":"a","visibility":"list","priority":2,)"
         R"("display_name":"A"},{"slug":"z","visibility":"list","priority":-1},)"
         R"({"slug":"h","visibility":"hide","priority":0},{"slug":"U","visibility":"list"}]})",
         {{"z", "z"}, {"b", "b"}, {"a", "A"}, {"c", "c"}}},
        {"an entry without a slug spoils the catalogue",
         R"({"models":[{"slug":"a","visibility":"list"},{"visibility":"list"}]})",
         {}},
        {"a priority that is no integer",
         R"({"models":[{"slug":"a","visibility":"list","priority":1.5}]})",
         {}},
        {"no models member", R"({"data":[]})", {}},
        {"not JSON", "codex: unknown command", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(codex_catalog_models(c.text), c.models);
    }
    std::string many = R"({"models":[)";
    for (int i = 0; i < 30; ++i)
        many += std::string(i ? "," : "") + R"({"slug":"m)" + std::to_string(i) +
                R"(","visibility":"list","priority":)" + std::to_string(100 - i) + "}";
    many += "]}";
    // Sorting comes before the cut to 24. Priority is 100 - i, so m29 with 71 leads, and the 24th
    // is m6 with 94; cutting first would have kept m0 to m23.
    const Models listed = codex_catalog_models(many);
    ASSERT_EQ(listed.size(), 24u);
    EXPECT_EQ(listed.front().id, "m29");
    EXPECT_EQ(listed.back().id, "m6");
}

TEST(Detection, GrokListsBulletedModelsAndItsDefault) {
    // Either bullet works, and text after the id, such as "(current)", is ignored. "Grok Big" is
    // no usable id, and the second grok-4 adds nothing. The unusable last default line does not
    // displace grok-4.
    const GrokModels grok = grok_models("Models:\n  * grok-4 (current)\n- grok-code-fast\n"
                                        "- Grok Big\n* grok-4\nDefault model: grok-3\n"
                                        "Default model:   grok-4  \nDefault model: Not Usable\n");
    EXPECT_EQ(grok.models, (Models{{"grok-4", "grok-4"}, {"grok-code-fast", "grok-code-fast"}}));
    EXPECT_EQ(grok.defaultModel, "grok-4");
}

TEST(Detection, OpenCodeListsProviderModelsButNotOllamasOrHeaders) {
    // The header has no provider part, ollama entries are left out, outer spaces are trimmed and a
    // repeated id is listed once.
    EXPECT_EQ(opencode_models("Available models\nanthropic/claude-sonnet-4\nollama/llama3\n"
                              "  openai/gpt-5  \nanthropic/claude-sonnet-4\nBad/Model\n"),
              (Models{{"anthropic/claude-sonnet-4", "anthropic/claude-sonnet-4"},
                      {"openai/gpt-5", "openai/gpt-5"}}));
}

TEST(Detection, OhMyPiListsSelectorsLabelledByName) {
    const struct {
        const char* name;
        std::string text;
        Models models;
    } cases[] = {
        {"listing",
         R"({"models":[{"selector":"anthropic/opus","name":"Opus"},)"
         R"({"selector":"ollama/x","provider":"ollama"},{"selector":"google/flash","name":3},)"
         R"(7,{"name":"no selector"},{"selector":"anthropic/opus","name":"Again"}]})",
         {{"anthropic/opus", "Opus"}, {"google/flash", "google/flash"}}},
        {"not an object", R"([{"selector":"a"}])", {}},
        {"not JSON", "omp: no such flag", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(omp_models(c.text), c.models);
    }
}

TEST(Detection, OllamaListsEachUsableNameOnce) {
    const std::string long_name(58, 'l'); // its id would be 65 bytes
    // The prefix "ollama:" takes 7 bytes, so the 57-byte name makes an id of 64 and is kept, while
    // 58 is one too many. A tab ends the name just as spaces do.
    EXPECT_EQ(ollama_list_models("NAME  ID  SIZE\nllama3.1:8b  a1  4.7 GB\nQwen3:4b  c3  2 GB\n" +
                                 long_name + "  e5  1 GB\nllama3.1:8b  f6  4.7 GB\n" +
                                 std::string(57, 'k') + "\tx\n"),
              (Models{{"ollama:llama3.1:8b", "llama3.1:8b"},
                      {"ollama:" + std::string(57, 'k'), std::string(57, 'k')}}));
    std::string many;
    for (int i = 0; i < 30; ++i)
        many += "m" + std::to_string(i) + " x\n";
    EXPECT_EQ(ollama_list_models(many).size(), 24u);
}

TEST(Detection, OllamaIsLookedForInTheSystemsFoldersThenTheHomes) {
    EXPECT_EQ(ollama_candidates(std::string("/home/u")),
              (std::vector<std::string>{"/usr/local/bin/ollama", "/usr/bin/ollama",
                                        "/home/u/.local/bin/ollama"}));
    // With no home folder the third candidate is left out, not built from an empty prefix.
    EXPECT_EQ(ollama_candidates(std::nullopt),
              (std::vector<std::string>{"/usr/local/bin/ollama", "/usr/bin/ollama"}));
}

} // namespace
} // namespace corvantile
