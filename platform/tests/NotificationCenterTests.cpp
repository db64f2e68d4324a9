/*
 * Exercises the shared notification center: who hears a post, what happens when observers change
 * while one is being delivered, and how much history is kept. Delivery is synchronous and follows
 * registration order, so callbacks append to a log and the test compares it as soon as post
 * returns.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/NotificationCenter.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace notification_center_tests {

using namespace platform;

namespace {
class NotificationCenterTest : public qvtest::PlatformTest {};
}  // namespace

TEST_F(NotificationCenterTest, FiltersByNameAndSender) {
    auto& center = NotificationCenter::defaultCenter();
    // Only the addresses matter; they stand for the senders.
    int senderA = 0, senderB = 0;
    std::vector<std::string> log;
    center.addObserver("changed", &senderA, [&](const Notification& n) { log.push_back("A:" + n.name); });
    center.addObserver("changed", nullptr, [&](const Notification& n) { log.push_back("any:" + n.name); });
    center.addObserver("", &senderB, [&](const Notification& n) { log.push_back("B:" + n.name); });

    center.post("changed", &senderA, {{"k", 1}});
    center.post("changed", &senderB);
    center.post("other", &senderB);
    center.post("other");
    // The second post reaches the observer without a sender and the one bound to senderB, while
    // the fourth reaches nobody yet still counts in posted().
    EXPECT_EQ(log, (std::vector<std::string>{"A:changed", "any:changed", "any:changed", "B:changed", "B:other"}));
    ASSERT_EQ(center.posted().size(), 4u);
    EXPECT_EQ(center.posted()[0].userInfo["k"], 1);
}

TEST_F(NotificationCenterTest, ObserversChangedDuringDelivery) {
    auto& center = NotificationCenter::defaultCenter();
    std::vector<std::string> log;
    // Both tokens are captured by reference, as neither is known when the first callback is
    // created.
    NotificationCenter::Token second = 0, self = 0;
    // The first observer removes the second before its turn, adds a new one
    // (heard from the next post on) and removes itself.
    self = center.addObserver("n", nullptr, [&](const Notification&) {
        log.push_back("first");
        center.removeObserver(second);
        // The callback goes on after removing itself and still uses its captures, so the center
        // must keep the closure alive until it returns.
        center.removeObserver(self);
        center.addObserver("n", nullptr, [&](const Notification&) { log.push_back("added"); });
    });
    second = center.addObserver("n", nullptr, [&](const Notification&) { log.push_back("second"); });
    center.addObserver("n", nullptr, [&](const Notification&) { log.push_back("third"); });

    center.post("n");
    EXPECT_EQ(log, (std::vector<std::string>{"first", "third"}));
    log.clear();
    center.post("n");
    EXPECT_EQ(log, (std::vector<std::string>{"third", "added"}));
    EXPECT_EQ(center.observerCount(), 2u);
}

TEST_F(NotificationCenterTest, ObserverMayPostAndRemoveEveryoneWhileDelivering) {
    auto& center = NotificationCenter::defaultCenter();
    std::vector<std::string> log;
    center.addObserver("outer", nullptr, [&](const Notification&) {
        log.push_back("outer");
        // Delivered in full before reset() runs, so inner is logged, while the second outer
        // observer is gone before its turn.
        center.post("inner");
        center.reset();  // drops every observer, including the one running
    });
    center.addObserver("inner", nullptr, [&](const Notification&) { log.push_back("inner"); });
    center.addObserver("outer", nullptr, [&](const Notification&) { log.push_back("late"); });
    center.post("outer");
    EXPECT_EQ(log, (std::vector<std::string>{"outer", "inner"}));
    EXPECT_EQ(center.observerCount(), 0u);
}

TEST_F(NotificationCenterTest, PostedRecordKeepsTheMostRecentAndStaysBounded) {
    auto& center = NotificationCenter::defaultCenter();
    for (int i = 0; i < 20000; ++i) center.post("tick", nullptr, i);
    auto posted = center.posted();
    EXPECT_LE(posted.size(), 8192u);
    EXPECT_GE(posted.size(), 4096u);
    EXPECT_EQ(posted.back().userInfo, 19999);
    // Payloads count up from 0, so the oldest kept post follows from how many were kept: with 5000
    // left, the first would be 15000.
    EXPECT_EQ(posted.front().userInfo, 20000 - static_cast<int>(posted.size()));
}

}  // namespace notification_center_tests
