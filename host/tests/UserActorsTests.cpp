/*
 * Checks a registry of named actors that each show items and may act on a line of JSON. The
 * registry is static, so actors added by a test stay until they are removed by name. A line is
 * offered to the newest actor first and passes down until one answers.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "host/UserActors.hpp"

namespace user_actors_tests {

namespace {

using host::UserActors;
using nlohmann::json;

// An actor showing one item of `kind`, acting on lines that name that kind.
void addActor(const std::string& name, const std::string& kind, std::vector<std::string>* acted) {
    UserActors::add(
        name, [kind] { return json::array({{{"kind", kind}}}); },
        [kind, acted, name](const json& line) -> std::optional<json> {
            // An empty answer passes the line on to the next actor. A line that names no kind is
            // taken by whichever actor is asked first.
            if (line.contains("kind") && line["kind"] != kind) return std::nullopt;
            acted->push_back(name);
            return json{{"kind", kind}};
        });
}

struct UserActorsTest : ::testing::Test {
    void TearDown() override {
        for (const char* n : {"first", "second"}) UserActors::remove(n);
    }
};

TEST_F(UserActorsTest, NewestActorIsAskedFirstAndNameReplaces) {
    std::vector<std::string> acted;
    addActor("first", "alert", &acted);
    addActor("second", "toast", &acted);
    const json shown = UserActors::inspect();
    // At least two, as actors registered elsewhere may follow these.
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[0], json({{"kind", "toast"}}));
    EXPECT_EQ(shown[1], json({{"kind", "alert"}}));

    auto answer = UserActors::act(json{{"user", "tap"}});
    ASSERT_TRUE(answer);
    // The actor's own answer is placed under "presented", beside the line's "user" entry.
    EXPECT_EQ(*answer, json({{"user", "tap"}, {"presented", {{"kind", "toast"}}}}));
    answer = UserActors::act(json{{"user", "tap"}, {"kind", "alert"}});
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["presented"]["kind"], "alert");
    // Only the actor that answered is recorded: "second" took the line without a kind, "first" the
    // one naming "alert".
    EXPECT_EQ(acted, (std::vector<std::string>{"second", "first"}));

    EXPECT_FALSE(UserActors::act(json{{"user", "tap"}, {"kind", "picker"}}));
    EXPECT_FALSE(UserActors::act(json("not an object")));

    // Re-adding "first" replaces it and puts it on top.
    addActor("first", "prompt", &acted);
    EXPECT_EQ(UserActors::inspect()[0]["kind"], "prompt");
    const auto names = UserActors::names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "first"), 1);
    EXPECT_EQ(names.at(1), "second");
}

}  // namespace

}  // namespace user_actors_tests
