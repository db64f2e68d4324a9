/*
 * Pins down the text format of track records and the rules for the values that go into it: order
 * pieces, separators, running numbers, link tokens and redaction. A record is built from an order
 * string, collects normal and error events, is rendered as one line by description(), and can be
 * archived to a file and read back. The expected lines are exact because the fixture fixes the
 * clock, identifiers and device data; tests that need time to pass move nowMs by hand.
 */
#include <gtest/gtest.h>

#include "connectors/alipay/tests/TrackingFixture.hpp"
#include "connectors/alipay/tracking/MQPTrackModel.hpp"
#include "connectors/alipay/webcashier/MMPTools.hpp"
#include "platform/Device.hpp"
#include "platform/KeyedArchiver.hpp"
#include "platform/KeyedUnarchiver.hpp"
#include "platform/UserDefaults.hpp"

namespace track_record_tests {

namespace {

using alipay::MQPErrorTrack;
using alipay::MQPNormalTrack;
using alipay::MQPTrackModel;
using alipay::MQPTrackUtil;

// The fixture's starting clock, 1700000000123 ms, in UTC and with a colon before the milliseconds.
const std::string kTime = "2023-11-14 22:13:20:123";

class AlipayTrackRecord : public alipaytest::TrackingTest {};

TEST_F(AlipayTrackRecord, LogLineOfANewRecordHasEveryHeaderPieceInItsFormat) {
    auto record = MQPTrackModel::initWithOrderInfo("partner=\"P1\"&out_trade_no=\"X,1\"&user_id=U&biz_type=trade");
    EXPECT_FALSE(record->shouldUpload());
    // Groups are separated by commas, so a comma inside a value is written full-width, as in the
    // order number X,1 and the device model. A missing value becomes "-". The last group is the
    // clock when the line is made, while the first keeps the record's own time.
    EXPECT_EQ(record->description(),
              "[(0a1b2c3d-0000-4000-8000-00000000000a," + kTime + "),(-,X，1,U,P1,-,trade,-),(com.example.app,7,-,-,-),"
              "(iphone,3,15.8.30,h.a.3.8.17,com.alipay.mcpay,5.0.0,-," + kTime + "~1,-),"
              "(TID0001,UTDIDUTDIDUTDIDUTDIDUTDI,-,-,-),(US,ios,17.0,iPhone15，2,false,-,-,-,-,-),"
              "(-),(-),(-),(-),(" + kTime + ")]");

    nowMs += 1001;
    record->addNormalTrack(MQPNormalTrack::initTrackWithCurrView("QUICKPAY@cashier", "biz", "pay"));
    record->addErrorTrack(MQPErrorTrack(2, "E1", "time out"));
    record->addErrorTrack(MQPErrorTrack(4, "W", "a^b#"));
    EXPECT_TRUE(record->shouldUpload());
    const std::string line = record->description();
    // The view loses its QUICKPAY@ prefix, and error kinds 2 and 4 are written as ne and wr. The
    // caret joins events within a group, so it is removed from the text "a^b#", along with the
    // hash. The clock is now 20:123 plus 1001 ms, or 21:124.
    EXPECT_NE(line.find(",(-),(cashier,biz,pay,-,-,-,-,-,-,-,-,-,-,22:13:21:124),(ne,E1,time out,-^wr,W,ab,-),(-),"
                        "(2023-11-14 22:13:21:124)]"),
              std::string::npos)
        << line;
    // Both calls read the clock for the closing group, so they agree only because the test clock
    // stands still.
    EXPECT_EQ(record->getTrackLogData(), MQPTrackModel::Bytes(line.begin(), line.end()));

    // Empty pieces, as a record read back from a sparse archive has them.
    MQPTrackModel bare;
    EXPECT_EQ(bare.description(), "[(-,-),(-),(-),(-),(-),(-),(-),(-),(-),(-),(2023-11-14 22:13:21:124)]");

    platform::Device::currentDevice().modify([](auto& p) { p.idiom = platform::UserInterfaceIdiom::pad; });
    EXPECT_EQ(MQPTrackModel::fetchSdkInfo().rfind("(ipad,3,", 0), 0u);
}

// partner wins over app_id for the fourth piece. biz_content is consulted only when both trade_no
// and out_trade_no are absent or empty, which is why the row with trade_no=T leaves the second
// piece at "-". Its value is percent-decoded and parsed as an object, whose out_trade_no may be a
// string or a number but not an array.
TEST_F(AlipayTrackRecord, OrderInfoReadsTheOrderPiecesWithTheBizContentFallback) {
    const struct {
        std::optional<std::string> order;
        std::string expected;
    } cases[] = {
        {std::nullopt, "(-,-,-,-,-,-,-)"},
        {"out_trade_no=\"X\"&partner=\"P\"", "(-,X,-,P,-,-,-)"},
        {"app_id=A&trade_no=T", "(T,-,-,A,-,-,-)"},
        {"partner=P&app_id=A", "(-,-,-,P,-,-,-)"},
        {"trade_no=&out_trade_no=\"\"&user_id=a=b", "(-,-,a,-,-,-,-)"},
        {"app_id=A&biz_content=" + alipay::MMPTools::urlEncode("{\"out_trade_no\":\"B7\"}"), "(-,B7,-,A,-,-,-)"},
        {"biz_content={\"out_trade_no\":123}", "(-,123,-,-,-,-,-)"},
        {"biz_content=[1]", "(-,-,-,-,-,-,-)"},
        {"biz_content={\"out_trade_no\":[1]}", "(-,-,-,-,-,-,-)"},
        {"biz_content=%zz", "(-,-,-,-,-,-,-)"},
        {"trade_no=T&biz_content={\"out_trade_no\":\"B\"}", "(T,-,-,-,-,-,-)"},
        // Quoted biz_content stays quoted and so does not parse.
        {"biz_content=\"{\"out_trade_no\":\"B\"}\"", "(-,-,-,-,-,-,-)"},
    };
    for (const auto& c : cases) EXPECT_EQ(MQPTrackModel::fetchOrderInfo(c.order), c.expected) << c.order.value_or("nil");
}

// Characters that structure a log line are replaced by full-width forms, while caret and hash are
// dropped. A value with nothing left, as with "^#^", is written as "-" so that the field keeps its
// place.
TEST_F(AlipayTrackRecord, SafeStringKeepsSeparatorsOutOfFields) {
    const struct {
        std::optional<std::string> in;
        std::string out;
    } cases[] = {
        {"a,b(c)", "a，b（c）"}, {"[x]", "【x】"}, {"^#^", "-"}, {"", "-"}, {std::nullopt, "-"}, {"plain", "plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(MQPTrackUtil::safeString(c.in), c.out) << c.in.value_or("nil");
}

// The stored value is a prefix, a tilde and a count: D~41 becomes D~42, and a missing or
// unreadable count starts at 1. Reaching the largest 64-bit value still returns it but removes the
// key, so the next call begins with a new time. A stored count already at or beyond that limit
// restarts at 1 under the old prefix.
TEST_F(AlipayTrackRecord, TrackNumbersCountUpUnderOneKeyAndSaturate) {
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    const struct {
        std::optional<std::string> stored;
        std::string result;
        std::optional<std::string> storedAfter;  // nullopt: key removed
    } cases[] = {
        {std::nullopt, kTime + "~1", kTime + "~1"},
        {"D", "D~1", "D~1"},
        {"D~41", "D~42", "D~42"},
        {"D~-5", "D~-4", "D~-4"},
        {"D~abc", "D~1", "D~1"},
        {"D~9223372036854775806", "D~9223372036854775807", std::nullopt},
        {"D~9223372036854775807", "D~1", "D~1"},
        {"D~99999999999999999999", "D~1", "D~1"},
    };
    for (const auto& c : cases) {
        if (c.stored) defaults.setObject(*c.stored, "mqptracknokey");
        else defaults.removeObjectForKey("mqptracknokey");
        EXPECT_EQ(MQPTrackModel::fetchTrackNo(), c.result) << c.stored.value_or("nil");
        EXPECT_EQ(defaults.stringForKey("mqptracknokey"), c.storedAfter) << c.stored.value_or("nil");
    }
}

TEST_F(AlipayTrackRecord, EventTextsFollowTheirFormats) {
    MQPNormalTrack empty = MQPNormalTrack::initTrackWithCurrView("", "", "");
    // An event takes its time when it is created, so the later text still ends in 20:123 after the
    // clock has moved by 50 ms.
    EXPECT_EQ(empty.description(), "-,native,-,-,-,-,-,-,-,-,-,-,-,22:13:20:123");
    nowMs += 50;
    empty.nextView = "QUICKPAY@QUICKPAY@next";
    empty.setDispatchTime("1,2");
    // setDispatchTime fills parseTime and keeps the raw text; the comma is replaced only when the
    // event is written out.
    EXPECT_EQ(empty.parseTime, "1,2");
    EXPECT_EQ(empty.description(), "-,native,-,-,-,-,-,-,next,1，2,-,-,-,22:13:20:123");

    EXPECT_EQ(MQPErrorTrack(1, "C", "").description(), "ex,C,-,-");
    EXPECT_EQ(MQPErrorTrack(3, "Signal Lost 11", "(x)").description(), "cs,Signal Lost 11,（x）,-");
    // Kinds outside the four known ones are written as "-" and do not make the event fail.
    EXPECT_EQ(MQPErrorTrack(7, "C", "d").description(), "-,C,d,-");

    std::string list;
    MQPTrackModel::appendTracks(list, "a");
    MQPTrackModel::appendTracks(list, "b");
    EXPECT_EQ(list, "a^b");
}

TEST_F(AlipayTrackRecord, LinkTokenDigestsOrderBundleTimeAndUuid) {
    const std::string ms = "1700000000123";
    const std::string expected =
        "EP1" + *alipay::MMPTools::MD5StringFromData("o=1com.example.app" + ms + "0A1B2C3D-0000-4000-8000-00000000000A") +
        "_" + ms;
    EXPECT_EQ(MQPTrackUtil::aplinktokenFromOrder("o=1"), expected);
    // The token is EP1, 32 hex digits, an underscore and the milliseconds, so position 35 is where
    // the underscore starts. A missing order still yields a token of this shape.
    EXPECT_EQ(MQPTrackUtil::aplinktokenFromOrder(std::nullopt).substr(35), "_" + ms);
}

// Parameter names must match as a whole, so externAppTokenType and myappToken keep their values.
// Names are also found in JSON, in escaped JSON and in percent-encoded text, and only the value is
// masked, leaving the rest of the text readable.
TEST_F(AlipayTrackRecord, TokenValuesAreRedactedInUrlTextsAndLogLines) {
    // Has the shape of a real link token, which is masked wherever it occurs, even without a
    // parameter name before it.
    const std::string link = "EP1" + std::string(32, 'a') + "_1700000000123";
    const struct {
        std::string in, out;
    } cases[] = {
        {"alipays://x?appToken=abc&b=1", "alipays://x?appToken=***&b=1"},
        {"a?externAppToken=tok#f", "a?externAppToken=***#f"},
        {"a?externAppTokenType=s&myappToken=x", "a?externAppTokenType=s&myappToken=x"},
        {R"({"appToken":"v","k":1})", R"({"appToken":"***","k":1})"},
        {R"(p={\"externAppToken\":\"v\"})", R"(p={\"externAppToken\":\"***\"})"},
        {"u?ap_link_token=" + link + "&x=1", "u?ap_link_token=***&x=1"},
        {"q=a%3FappToken%3Dsecret%26b", "q=a%3FappToken%3D***%26b"},
        {"token " + link + " end", "token *** end"},
        {link + "appToken=secret", "***appToken=***"},  // a name right after a link token
        {"trade_no=T1&out_trade_no=O2", "trade_no=T1&out_trade_no=O2"},
    };
    for (const auto& c : cases) EXPECT_EQ(MQPTrackUtil::redactTokens(c.in), c.out) << c.in;
}

TEST_F(AlipayTrackRecord, RecordsSurviveTheirArchiveAndOtherArchivesAreRefused) {
    auto record = MQPTrackModel::initWithOrderInfo("trade_no=T");
    record->addNormalTrack(MQPNormalTrack::initTrackWithCurrView("v", "t", "n"));
    record->addErrorTrack(MQPErrorTrack(1, "c", "d"));
    auto name = MQPTrackUtil::writeTrackIntoFile(*record);
    ASSERT_EQ(name, "mqpsdklog_" + kTime + ".log");
    EXPECT_TRUE(std::filesystem::exists(logDir() / *name));

    auto back = MQPTrackUtil::readTrackFromFile(*name);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->description(), record->description());

    // Not a record: another class, or not an archive at all. Both files go.
    MQPNormalTrack other;
    // A valid archive of the wrong class, so the refusal below tests the type check and not just
    // the decoding.
    auto otherBytes = platform::KeyedArchiver::archivedData(other);
    ASSERT_TRUE(otherBytes);
    writeLogFile("mqpsdklog_other.log", std::string(otherBytes->begin(), otherBytes->end()));
    writeLogFile("mqpsdklog_junk.log", "not an archive");
    EXPECT_FALSE(MQPTrackUtil::readTrackFromFile("mqpsdklog_other.log"));
    EXPECT_FALSE(MQPTrackUtil::readTrackFromFile("mqpsdklog_junk.log"));
    // Reading deletes what it refuses, so only the genuine record is left.
    EXPECT_EQ(logFiles(), std::set<std::string>{*name});

    // A name must be a single path component, which keeps reads and writes inside the log
    // directory.
    for (const char* bad : {"", "../x.log", "a/b", ".."}) EXPECT_FALSE(MQPTrackUtil::pathWithFileName(bad)) << bad;
}

}  // namespace

}  // namespace track_record_tests
