/*
 * Compares GzipInflater with the system's gunzip on good, damaged and oddly padded streams.
 * cases() builds the streams, and the test writes each one to a file, lets gunzip judge it and
 * then decodes it with several input and output sizes. Both must agree on whether the stream is
 * accepted and, if so, on the bytes. The expected outcome is thus gunzip's answer and is not
 * stored in the table.
 */
#include "core/template/GzipInflater.h"

#include "core/common/FileSystem.h"
#include "support/GzipFixtures.h"
#include "support/TemporaryDirectory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>

namespace halcyon {
namespace {

using test::gzipMember;
using test::MemberShape;

// For a refused stream, output still holds what was decoded before the failure; the test compares
// output only when both sides accept.
struct Decoded {
    bool accepted = false;
    std::string output;
};

// Decodes with deliberately awkward input and output sizes so that headers, blocks and
// trailers straddle every boundary.
Decoded inflateFile(const std::filesystem::path& file, std::size_t inputBytes,
                    std::size_t outputBytes)
{
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    GzipInflater inflater(fd.get(), inputBytes);
    Decoded decoded;
    std::string piece(outputBytes, '\0');
    for (;;) {
        const std::size_t n =
            inflater.read(reinterpret_cast<std::uint8_t*>(piece.data()), piece.size());
        decoded.output.append(piece.data(), n);
        // A full piece means that more may follow; a short one ends the stream, whether by success
        // or failure. If the data fill the last piece exactly, one more read returning 0 ends the
        // loop.
        if (n < piece.size())
            break;
    }
    // After the last read, exactly one of the two states must hold.
    EXPECT_NE(inflater.failed(), inflater.finished());
    decoded.accepted = inflater.finished();
    return decoded;
}

std::string sampleText(std::size_t bytes)
{
    // The fixed seed gives the same text on every run, so a failure can be repeated. The few
    // repeated words make it compressible.
    std::mt19937 random(7);
    std::string text;
    static constexpr std::string_view words[] = {"disk ", "template ", "\n", "arm64 ", "zero "};
    while (text.size() < bytes)
        text += words[random() % 5];
    // The loop may overshoot by part of a word; this cuts the text to the exact size.
    text.resize(bytes);
    return text;
}

struct Case {
    const char* name;
    std::string stream;
};

std::vector<Case> cases()
{
    const std::string text = sampleText(300000);
    const std::string member = gzipMember(text);
    // A gzip member ends in 8 bytes, the CRC and the length. Dropping 3 cuts into them, while
    // dropping 8 leaves the compressed data whole but without a trailer.
    auto truncated = [&](std::size_t drop) { return member.substr(0, member.size() - drop); };
    MemberShape named;
    // Header flag bits: 4 announces the extra field, 8 the name, 16 the comment and, below, 2 the
    // header CRC.
    named.flags = 4 | 8 | 16;
    named.extra = "ab";
    named.name = "disk.raw";
    named.comment = "a comment";
    MemberShape headerCrc;
    headerCrc.flags = 2 | 8;
    headerCrc.name = "x";
    MemberShape badHeaderCrc = headerCrc;
    badHeaderCrc.wrongHeaderCrc = true;
    MemberShape badCrc;
    badCrc.wrongCrc = true;
    MemberShape badLength;
    badLength.wrongLength = true;
    MemberShape reserved;
    reserved.flags = 0x20;
    std::string corruptBody = member;
    // XOR with a non-zero value is sure to change the byte.
    corruptBody[member.size() / 2] = static_cast<char>(corruptBody[member.size() / 2] ^ 0x55);
    return {
        {"one member", member},
        {"three members", member + gzipMember("second") + gzipMember(text.substr(0, 1000))},
        {"an empty member", gzipMember("")},
        {"trailing zero bytes", member + std::string(5000, '\0')},
        {"trailing garbage", member + "junk"},
        {"zeros then garbage", member + std::string(10, '\0') + "x"},
        {"trailing lone magic byte", member + "\x1f"},
        {"a member cut in its trailer", truncated(3)},
        {"a member cut without its trailer", truncated(8)},
        {"a member cut in its data", truncated(member.size() / 2)},
        {"a member cut in its header", member.substr(0, 5)},
        {"an empty file", ""},
        {"not gzip at all", "plain text, not compressed"},
        {"a corrupt body", corruptBody},
        {"a wrong CRC", gzipMember(text, badCrc)},
        {"a wrong length", gzipMember(text, badLength)},
        {"extra, name and comment", gzipMember(text, named)},
        {"a header CRC", gzipMember(text, headerCrc)},
        {"a wrong header CRC", gzipMember(text, badHeaderCrc)},
        {"reserved flag bits", gzipMember(text, reserved)},
        {"a good member then a bad one", member + gzipMember("x", badCrc)},
        {"a second member cut short", member + gzipMember(text).substr(0, 40)},
        {"zero padding between members", member + std::string(4, '\0') + member},
        // The zeros end exactly where a 1 MiB input piece ends: the next member is still
        // trailing garbage to gzip.
        {"zero padding to the end of an input piece, then a member",
         member + std::string(1048576 - member.size(), '\0') + member},
    };
}

TEST(GzipInflaterTest, AcceptsAndRefusesExactlyWhatGzipDoes)
{
    const test::TemporaryDirectory folder;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const auto file = folder / "archive.gz";
        test::writeText(file, c.stream);
        const test::GzipResult gzip = test::systemGunzip(file);
        // The first input size must stay at 1048576, since the last case pads its zeros to end
        // exactly at that boundary.
        for (const auto& [input, output] :
             {std::pair<std::size_t, std::size_t>{1048576, 4194304}, {7, 4093}, {1, 1}}) {
            if (input == 1 && c.stream.size() > 20000)
                continue; // byte-at-a-time input only for the small streams
            SCOPED_TRACE("input pieces of " + std::to_string(input));
            const Decoded ours = inflateFile(file, input, output);
            // Only exit status 0 counts as acceptance. gzip reports trailing garbage as a warning
            // with status 2, so such streams must be refused here too.
            EXPECT_EQ(ours.accepted, gzip.status == 0) << "gzip exit " << gzip.status;
            if (ours.accepted && gzip.status == 0) {
                EXPECT_EQ(ours.output, gzip.output);
            }
        }
    }
}

} // namespace
} // namespace halcyon
