#include "core/template/InflatePipeline.h"

#include "core/common/Errors.h"
#include "core/common/FileSystem.h"
#include "core/common/Sha256.h"
#include "support/ChildProcess.h"
#include "support/GzipFixtures.h"
#include "support/TemporaryDirectory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace halcyon {
namespace {

// Exit codes of the child below.
constexpr int threwSystemError = 0;
constexpr int returned = 1;
constexpr int threwSomethingElse = 2;
constexpr int limitNotAsPlanned = 3;

// A process limit that lets exactly one more thread start: as root, a fresh user id with a
// task limit of 2 (the process itself and one thread).
bool allowOnlyOneMoreThread()
{
    constexpr uid_t unusedUser = 0x7ffff00d;
    const rlimit limit{2, 2};
    if (::setgid(unusedUser) != 0 || ::setuid(unusedUser) != 0 ||
        ::setrlimit(RLIMIT_NPROC, &limit) != 0)
        return false;
    try {
        std::thread first([] { ::usleep(200000); });
        bool secondStarted = false;
        try {
            std::thread second([] {});
            secondStarted = true;
            second.join();
        } catch (const std::system_error&) {
        }
        first.join();
        return !secondStarted;
    } catch (const std::system_error&) {
        return false;
    }
}

TEST(InflatePipelineTest, AThreadThatCannotStartIsAnErrorNotTheEndOfTheProcess)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the child under a user id of its own";
    const test::TemporaryDirectory folder;
    // More than the pipeline's ring holds: the inflating thread is still busy, waiting for room,
    // when the writing thread is started, so the task limit is reached for certain.
    constexpr std::size_t diskBytes =
        4 * InflatePipeline::piecesPerInflater * InflatePipeline::pieceBytes;
    test::writeText(folder / "disk.raw.gz", test::gzipMember(std::string(diskBytes, 'x')));
    const UniqueFd archive(::open((folder / "disk.raw.gz").c_str(), O_RDONLY | O_CLOEXEC));
    const UniqueFd disk(
        ::open((folder / "disk.raw").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(archive && disk);

    const int code = test::runInChild([&] {
        if (!allowOnlyOneMoreThread())
            return limitNotAsPlanned;
        try {
            InflatePipeline::run(archive.get(), disk.get(), diskBytes);
            return returned;
        } catch (const std::system_error&) {
            return threwSystemError;
        } catch (...) {
            return threwSomethingElse;
        }
    });
    ASSERT_LT(code, 128) << "the child ended by signal " << code - 128;
    if (code == limitNotAsPlanned)
        GTEST_SKIP() << "this kernel's task limit cannot stop the second thread alone";
    EXPECT_EQ(code, threwSystemError);
}

constexpr std::size_t MiB = 1048576;

std::string words(std::size_t bytes, unsigned seed)
{
    std::mt19937 random(seed);
    static constexpr std::string_view list[] = {"disk ", "template ", "\n", "arm64 ", "zero "};
    std::string text;
    while (text.size() < bytes)
        text += list[random() % 5];
    text.resize(bytes);
    return text;
}

// A member whose data is stored, not compressed, so that the bytes of whatever it holds (a
// whole gzip member, say) appear in the archive as they are.
std::string storedMember(std::string_view data)
{
    std::string member = test::gzipMember("").substr(0, 10);
    member += '\x01'; // the final block, stored
    const auto appendLittleEndian = [&member](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            member += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    appendLittleEndian(static_cast<std::uint32_t>(data.size()), 2);
    appendLittleEndian(static_cast<std::uint32_t>(~data.size()) & 0xffff, 2);
    member += data;
    appendLittleEndian(static_cast<std::uint32_t>(
                           ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size())),
                       4);
    appendLittleEndian(static_cast<std::uint32_t>(data.size()), 4);
    return member;
}

struct Decoded {
    InflatePipeline::Outcome outcome;
    std::string disk; // the file as the importer leaves it: extended to the total
    std::uint64_t allocatedBytes = 0;
};

Decoded decode(const test::TemporaryDirectory& folder, const std::string& archive,
               std::size_t inflaters, std::uint64_t limit = std::uint64_t{1} << 40,
               const std::string& archiveSha256 = {})
{
    test::writeText(folder / "archive.gz", archive);
    std::filesystem::remove(folder / "disk.raw");
    const UniqueFd in(::open((folder / "archive.gz").c_str(), O_RDONLY | O_CLOEXEC));
    const UniqueFd out(::open((folder / "disk.raw").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    Decoded decoded;
    decoded.outcome =
        InflatePipeline::run(in.get(), out.get(), limit, archiveSha256, {}, {}, inflaters);
    EXPECT_EQ(::ftruncate(out.get(), static_cast<off_t>(decoded.outcome.totalBytes)), 0);
    struct stat status {};
    ::fstat(out.get(), &status);
    decoded.allocatedBytes = static_cast<std::uint64_t>(status.st_blocks) * 512;
    decoded.disk = readFile(folder / "disk.raw");
    return decoded;
}

struct Case {
    const char* name;
    std::string archive;
};

// Streams that the inflating threads share out by member, with the cases where a guess at a
// member's start is wrong or the stream's end is unusual.
std::vector<Case> cases()
{
    const std::string text = words(300000, 7);
    const std::string member = test::gzipMember(text);
    std::string mixed; // more members than the ring holds pieces, every other one all zeros
    for (unsigned i = 0; i < 24; ++i) {
        mixed += test::gzipMember(i % 2 == 0 ? std::string(3 * MiB / 2, '\0')
                                             : words(MiB + i * 4099, i));
    }
    std::string unknownSystem = test::gzipMember(text.substr(0, 5000));
    unknownSystem[9] = 99; // a valid header the search for member starts passes over
    const std::string hidden = test::gzipMember(words(20000, 3));
    test::MemberShape wrongCrc;
    wrongCrc.wrongCrc = true;
    return {
        {"one member", member},
        {"many members, some all zeros", mixed},
        {"one member larger than an inflating thread's pieces",
         test::gzipMember(words(22 * MiB, 5))},
        {"a stored member holding a whole member",
         storedMember(hidden + "after") + member + storedMember(hidden)},
        {"a member start hidden right after a member",
         storedMember(hidden.substr(0, 200)) + hidden},
        {"a member the search does not know", member + unknownSystem + member},
        {"an empty member between members", member + test::gzipMember("") + member},
        {"trailing zero bytes", member + std::string(5000, '\0')},
        {"zero padding, then a member", member + std::string(4, '\0') + member},
        {"trailing garbage", member + "junk"},
        {"a second member cut short", member + member.substr(0, member.size() / 2)},
        {"a bad member after good ones", member + member + test::gzipMember("x", wrongCrc)},
        {"a corrupt first member", member.substr(0, 30) + member + member},
        {"an empty file", ""},
        {"not gzip at all", "plain text, not compressed"},
    };
}

TEST(InflatePipelineTest, DecodesExactlyWhatGzipDoesWithAnyNumberOfInflatingThreads)
{
    const test::TemporaryDirectory folder;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        test::writeText(folder / "reference.gz", c.archive);
        const test::GzipResult gzip = test::systemGunzip(folder / "reference.gz");
        for (const std::size_t inflaters : {1, 2, 3}) {
            SCOPED_TRACE(std::to_string(inflaters) + " inflating threads");
            const Decoded decoded = decode(folder, c.archive, inflaters);
            EXPECT_EQ(decoded.outcome.streamComplete, gzip.status == 0);
            EXPECT_EQ(decoded.outcome.archiveSha256, sha256Hex(c.archive));
            if (gzip.status != 0)
                continue;
            EXPECT_EQ(decoded.outcome.totalBytes, gzip.output.size());
            EXPECT_TRUE(decoded.disk == gzip.output);
            EXPECT_EQ(decoded.outcome.diskSha256, sha256Hex(gzip.output));
        }
    }
}

TEST(InflatePipelineTest, LeavesHolesWhereWholePiecesAreZero)
{
    const test::TemporaryDirectory folder;
    const std::string data = words(MiB, 1);
    const std::string archive =
        test::gzipMember(data) +
        test::gzipMember(std::string(5 * InflatePipeline::pieceBytes, '\0')) +
        test::gzipMember(data);
    const Decoded decoded = decode(folder, archive, 3);
    ASSERT_TRUE(decoded.outcome.streamComplete);
    EXPECT_LT(decoded.allocatedBytes, 4 * MiB + InflatePipeline::pieceBytes);
    EXPECT_EQ(decoded.disk, data + std::string(5 * InflatePipeline::pieceBytes, '\0') + data);
}

TEST(InflatePipelineTest, TheArchiveDigestIsTheFirstVerdict)
{
    const test::TemporaryDirectory folder;
    // The first piece crosses the limit at once, long before the digest of the 64 MiB behind it
    // is known: that verdict is still the one given.
    const std::string archive = test::gzipMember(words(1000, 2)) + std::string(64 * MiB, 'x');
    const auto message = [&](std::uint64_t limit, const std::string& digest) {
        try {
            decode(folder, archive, 2, limit, digest);
            return std::string("no error");
        } catch (const SettingsError& error) {
            return std::string(error.what());
        } catch (const InflatePipeline::ArchiveDigestMismatch&) {
            return std::string("archive digest mismatch");
        }
    };
    const std::string other = sha256Hex("another archive");
    EXPECT_EQ(message(10, sha256Hex(archive)), "模板磁盘超过声明大小。");
    EXPECT_EQ(message(10, other), "archive digest mismatch");
    EXPECT_EQ(message(1000, other), "archive digest mismatch");
    EXPECT_EQ(message(1000, sha256Hex(archive)), "no error"); // the failed stream is not an error
}

} // namespace
} // namespace halcyon
