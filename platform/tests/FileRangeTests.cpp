/*
 * Checks reading, rewriting and shortening parts of files, the owner of a descriptor, and file
 * digests, against real files in a per-test folder. The range functions report a status, and the
 * tests of refused writes and failed truncations pair it with the bytes then found on disk. Write
 * failures are injected through a shared setting that stays in force until it is changed, which is
 * why the fixture switches it off afterwards.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/FileDigest.hpp"
#include "platform/FileRange.hpp"
#include "platform/ScopedFd.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace file_range_tests {

namespace fs = std::filesystem;
namespace fr = platform::filerange;

namespace {

class FileRangeTest : public qvtest::PlatformTest {
protected:
    void TearDown() override {
        // -1 turns the injected failure off. It happens here and not at the end of a test because
        // a failed assertion can return from the test early.
        fr::testing::failWritesAfter(-1);
        PlatformTest::TearDown();
    }
    void SetUp() override {
        PlatformTest::SetUp();
        dir = root / "files";
        fs::create_directories(dir);
    }
    std::string put(const std::string& name, const std::string& content) {
        const auto p = dir / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the bytes are readable when the path is returned. Existing content is replaced.
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
    static std::string slurp(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Names in the folder other than the given file: temporary files left behind.
    std::vector<std::string> othersIn(const std::string& keep) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().string() != keep) out.push_back(e.path().filename().string());
        return out;
    }
    fs::path dir;
};

// selectSpan() turns an inclusive first and last index into an offset and a count. For a 10-byte
// file 2..4 gives offset 2, count 3; 8..1000 stops at the end with count 2; 12..20 lies past it
// and gives offset 10, count 0. A missing start means 0.
TEST(FileRangeSpan, InclusiveRangesClampToTheFile) {
    struct Case {
        std::optional<std::int64_t> start, end;
        std::int64_t offset, count;
    };
    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    // The extreme values guard the arithmetic: adding 1 to an end of big would overflow, so it has
    // to be clamped first. A reversed range such as 4..2 keeps its start and counts 0 bytes.
    for (const Case& c : {Case{2, 4, 2, 3}, Case{std::nullopt, 4, 0, 10}, Case{8, 1000, 8, 2}, Case{0, big, 0, 10},
                          Case{-big, 1, 0, 2}, Case{4, 2, 4, 0}, Case{12, 20, 10, 0}, Case{big, big, 10, 0}}) {
        SCOPED_TRACE(testing::Message() << c.start.value_or(-1) << ".." << c.end.value_or(-1));
        const auto s = fr::selectSpan(10, c.start, c.end);
        EXPECT_EQ(s.offset, c.offset);
        EXPECT_EQ(s.count, c.count);
    }
}

TEST_F(FileRangeTest, AReadPastTheLimitIsRefusedFromTheRealSize) {
    // A sparse file far larger than the limit: nothing of it may be allocated.
    const std::string f = (root / "sparse.bin").string();
    {
        platform::ScopedFd fd(::open(f.c_str(), O_WRONLY | O_CREAT, 0644));
        ASSERT_TRUE(fd);
        ASSERT_EQ(::ftruncate(fd.get(), std::int64_t(3) << 30), 0);
    }
    EXPECT_EQ(fr::readRange(f, std::nullopt, std::nullopt, 1 << 20).status, fr::ReadStatus::TooLarge);
    // Even clamped to the file this range is 3 GiB, far above the 1 MiB limit.
    EXPECT_EQ(fr::readRange(f, 0, std::int64_t(1) << 40, 1 << 20).status, fr::ReadStatus::TooLarge);
    // The limit applies to the selected range, not to the file: 16 bytes at 2 GiB fit a limit of
    // 16 exactly, and the hole reads as zeros.
    auto small = fr::readRange(f, std::int64_t(2) << 30, (std::int64_t(2) << 30) + 15, 16);
    EXPECT_EQ(small.status, fr::ReadStatus::Ok);
    EXPECT_EQ(small.bytes, fr::Bytes(16, 0));
    EXPECT_EQ(fr::readRange((root / "none").string(), std::nullopt, std::nullopt, 16).status,
              fr::ReadStatus::CannotOpen);
    EXPECT_EQ(fr::readRange(root.string(), std::nullopt, std::nullopt, 16).status, fr::ReadStatus::CannotOpen);
}

TEST_F(FileRangeTest, WritesAndTruncationsEndingPastTheLimitChangeNothing) {
    const std::string f = put("f.txt", "ABCDEFGH");
    const std::int64_t max = fr::kMaxFileBytes;
    // One byte at offset max would end at max + 1, one past the limit. At the largest 64-bit
    // offset the same sum would overflow, so the check can't rely on adding.
    EXPECT_EQ(fr::writeAt(f, {'x'}, max), fr::WriteStatus::TooLarge);
    EXPECT_EQ(fr::writeAt(f, {'x'}, std::numeric_limits<std::int64_t>::max()), fr::WriteStatus::TooLarge);
    // The arguments are the new size and then the offset of the first byte kept. Either one above
    // the limit is refused, even when the other is small; a negative size is reported as Failed
    // instead.
    EXPECT_EQ(fr::truncateKeeping(f, max + 1, 0), fr::WriteStatus::TooLarge);
    EXPECT_EQ(fr::truncateKeeping(f, 4, max + 1), fr::WriteStatus::TooLarge);
    EXPECT_EQ(fr::truncateKeeping(f, -1, 0), fr::WriteStatus::Failed);
    EXPECT_EQ(slurp(f), "ABCDEFGH");
    EXPECT_EQ(fs::file_size(f), 8u);
    // Up to the limit is allowed (a sparse extension).
    EXPECT_EQ(fr::truncateKeeping(f, max, 0), fr::WriteStatus::Ok);
    EXPECT_EQ(fs::file_size(f), static_cast<std::uintmax_t>(max));
}

TEST_F(FileRangeTest, TruncateKeepsTheRangeAndAFailureLeavesTheBytes) {
    const std::string f = put("f.txt", "ABCDEFGH");
    ::chmod(f.c_str(), 0640);
    EXPECT_EQ(fr::truncateKeeping(f, 4, 2), fr::WriteStatus::Ok);
    EXPECT_EQ(slurp(f), "CDEF");
    EXPECT_EQ(fs::status(f).permissions() & fs::perms::mask, fs::perms(0640));
    // Asking for 6 bytes when only 4 exist pads the end with zeros. The expected string needs its
    // length spelled out, or it would end at the first NUL.
    EXPECT_EQ(fr::truncateKeeping(f, 6, 0), fr::WriteStatus::Ok);
    EXPECT_EQ(slurp(f), std::string("CDEF\0\0", 6));
    EXPECT_EQ(fr::truncateKeeping(f, 3, 10), fr::WriteStatus::Ok);  // nothing kept, zero-filled
    EXPECT_EQ(slurp(f), std::string(3, '\0'));

    // The write of the kept bytes fails half-way: the file is as it was and
    // no temporary file stays beside it.
    put("f.txt", "ABCDEFGH");
    fr::testing::failWritesAfter(2);
    EXPECT_EQ(fr::truncateKeeping(f, 4, 2), fr::WriteStatus::Failed);
    EXPECT_EQ(slurp(f), "ABCDEFGH");
    EXPECT_TRUE(othersIn(f).empty());

    // Through a symbolic link the file itself is replaced, not the link.
    fr::testing::failWritesAfter(-1);
    fs::create_symlink(f, root / "link");
    EXPECT_EQ(fr::truncateKeeping((root / "link").string(), 2, 1), fr::WriteStatus::Ok);
    EXPECT_TRUE(fs::is_symlink(root / "link"));
    EXPECT_EQ(slurp(f), "BC");

    EXPECT_EQ(fr::truncateKeeping((root / "none").string(), 1, 0), fr::WriteStatus::NotFound);
    EXPECT_EQ(fr::truncateKeeping(root.string(), 1, 0), fr::WriteStatus::CannotOpen);
}

TEST_F(FileRangeTest, WriteAtEndsTheFileAfterTheBytes) {
    const std::string f = put("f.txt", "0123456789");
    // The write also cuts the file: two bytes at offset 3 end it at 5, so the old digits from
    // there on are gone.
    EXPECT_EQ(fr::writeAt(f, {'a', 'b'}, 3), fr::WriteStatus::Ok);
    EXPECT_EQ(slurp(f), "012ab");
    // Offset 7 lies past the 5-byte end, so bytes 5 and 6 become zeros and the size is 8.
    EXPECT_EQ(fr::writeAt(f, {'z'}, 7), fr::WriteStatus::Ok);
    EXPECT_EQ(slurp(f), std::string("012ab\0\0z", 8));
    EXPECT_EQ(fr::writeAt(f, {'z'}, -1), fr::WriteStatus::Failed);
    EXPECT_EQ(fr::writeAt((root / "none").string(), {'z'}, 0), fr::WriteStatus::NotFound);
    fr::testing::failWritesAfter(0);
    EXPECT_EQ(fr::writeAt(f, {'q'}, 0), fr::WriteStatus::Failed);
}

TEST_F(FileRangeTest, ScopedFdOwnsOneDescriptor) {
    const std::string f = put("f.txt", "x");
    int raw = ::open(f.c_str(), O_RDONLY);
    ASSERT_GE(raw, 0);
    {
        platform::ScopedFd a(raw);
        platform::ScopedFd b(std::move(a));
        EXPECT_FALSE(a.valid());
        EXPECT_EQ(b.get(), raw);
    }
    // fcntl fails on a closed descriptor. Nothing may open a file between the end of the scope and
    // this call, since the system could hand out the same number again.
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);  // closed once, by the last owner
    platform::ScopedFd c(::open(f.c_str(), O_RDONLY));
    // release() gives up ownership without closing, so the test has to close the descriptor
    // itself.
    const int kept = c.release();
    EXPECT_FALSE(c.valid());
    EXPECT_NE(::fcntl(kept, F_GETFD), -1);
    ::close(kept);
}

TEST_F(FileRangeTest, FileDigestsStreamTheWholeFile) {
    // Larger than one read buffer, so chunking shows.
    std::string content(200000, 'a');
    const std::string f = put("a.txt", content);
    EXPECT_EQ(platform::fileDigestHex(f, platform::crypto::DigestKind::SHA1),
              platform::crypto::hexLower(platform::crypto::sha1(content)));
    EXPECT_EQ(platform::fileDigestHex(put("e.txt", ""), platform::crypto::DigestKind::MD5),
              "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_FALSE(platform::fileDigestHex(root.string(), platform::crypto::DigestKind::MD5));
    EXPECT_FALSE(platform::fileDigestHex((root / "none").string(), platform::crypto::DigestKind::MD5));
}

}  // namespace

}  // namespace file_range_tests
