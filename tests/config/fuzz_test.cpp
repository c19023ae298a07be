// Robustness: randomly mutated store and configuration texts never crash the readers;
// each one either reads or gives an error text.
#include <gtest/gtest.h>

#include <random>

#include "config/config_op.hpp"
#include "config/defaults.hpp"
#include "config/json.hpp"
#include "json/parse.hpp"

namespace dunmora::config {
namespace {

// Takes the text by value, so the caller's seed stays intact, and the generator by reference, so
// successive calls continue one random sequence.
std::string mutate(std::string text, std::mt19937& rng) {
    // Some pieces sit just outside number ranges: 256 does not fit in 8 bits, and
    // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds.
    static constexpr std::string_view kPieces[] = {"null", "[]", "{}", "\"\"", "-1", "1.5", "256", "true",
                                                   "\"x\"", ",", ":", "[", "}", "\"DimAll\"", "18446744073709551616"};
    const int edits = 1 + static_cast<int>(rng() % 4);
    // An erase can empty the text; the loop must stop then, since the next line takes a remainder
    // by its size.
    for (int i = 0; i < edits && !text.empty(); ++i) {
        const std::size_t at = rng() % text.size();
        switch (rng() % 4) {
            case 0: text.erase(at, 1 + rng() % 8); break;
            case 1: text.insert(at, kPieces[rng() % std::size(kPieces)]); break;
            case 2: text[at] = static_cast<char>(rng() % 256); break;
            default: {  // replace a value after a colon
                const auto colon = text.find(':', at);
                if (colon == std::string::npos) break;
                const auto end = text.find_first_of(",}]", colon + 1);
                // In {"a":12,"b":3} with the colon at 4 and the comma at 7, two characters from 5
                // are replaced, giving for example {"a":null,"b":3}. With no closing character the
                // count is 0 and the piece is just inserted.
                text.replace(colon + 1, end == std::string::npos ? 0 : end - colon - 1, kPieces[rng() % std::size(kPieces)]);
            }
        }
    }
    return text;
}

TEST(ReaderRobustness, MutatedTextsReadOrFailCleanly) {
    std::string config_text;
    write_config_json(default_config(), config_text);
    const std::string seeds[] = {
        config_text,
        json::to_pretty_text(json::Value{{"config", config_to_value(default_config())}, {"analyticsEnabled", true}}),
        R"({"op":{"import_config":{"imported":)" + config_text + "}}}",
        R"({"op":{"create_trigger":{"trigger":{"id":"","name":"n","trigger":{"TimeOfDay":{"time":"22:00"}},"action":{"ForceBreak":{"duration_min":5}}}}}})",
    };
    // The fixed seed makes the same texts come up on each run, so a failure can be repeated.
    std::mt19937 rng(20261215);
    int read = 0, refused = 0, unparsed = 0;
    for (int round = 0; round < 4000; ++round) {
        const auto text = mutate(seeds[round % std::size(seeds)], rng);
        auto value = json::parse(text);
        if (!value) {
            ++unparsed;
            EXPECT_FALSE(value.error().empty());
            continue;
        }
        auto check = [&](const auto& result) {
            if (result) ++read; else { ++refused; EXPECT_FALSE(result.error().empty()) << text; }
        };
        check(read_app_config(*value));
        check(read_imported_config(*value));
        // The second seed holds its configuration under this key, so the unwrapped value must be
        // read too.
        if (value->is_object() && value->contains("config")) check(read_app_config((*value)["config"]));
        check(config_op_from_args(ipc::Payload{*value}));
        if (auto cfg = read_app_config(*value)) {
            // Whatever reads also writes and reads back the same.
            std::string again;
            write_config_json(*cfg, again);
            EXPECT_EQ(*read_app_config(*json::parse(again)), *cfg);
        }
    }
    // These three checks keep the test from passing emptily: accepted, refused and unparsable
    // inputs must each have occurred.
    EXPECT_GT(read, 0);
    EXPECT_GT(refused, 0);
    EXPECT_GT(unparsed, 0);
}

}  // namespace
}  // namespace dunmora::config
