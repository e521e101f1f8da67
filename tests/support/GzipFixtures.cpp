/*
 * Builds gzip data field by field and lays out template folders around it, with chosen checksums,
 * lengths and digests open to being wrong. gzipMember() wraps the output of deflateRaw() in a
 * header and trailer, writeTemplate() stores such a member beside a JSON manifest describing it,
 * and systemGunzip() gives the installed gzip's verdict on a file.
 */
#include "support/GzipFixtures.h"

#include "core/common/Sha256.h"
#include "support/CommandOutput.h"
#include "support/TemporaryDirectory.h"

#include <stdexcept>
#include <utility>
#include <zlib.h>

namespace halcyon::test {
namespace {

void appendLittleEndian(std::string& out, std::uint32_t value, int bytes)
{
    // The lowest byte goes first: 0x1234 in 2 bytes becomes 34 12. Bits above the requested bytes
    // are dropped.
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>(value >> (8 * i) & 0xff);
}

std::uint32_t crcOf(std::string_view data)
{
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

} // namespace

std::string deflateRaw(std::string_view data)
{
    z_stream stream{};
    // Window bits of -15 ask zlib for a bare deflate stream, without zlib's own header and
    // trailer, because gzipMember() adds those of gzip.
    if (deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound() allows for the worst case, so one Z_FINISH call has room to end the stream,
    // and any result but Z_STREAM_END is an error.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate");
    out.resize(stream.total_out);
    return out;
}

std::string gzipMember(std::string_view data, const MemberShape& shape)
{
    std::string member = {'\x1f', '\x8b', '\x08', static_cast<char>(shape.flags), 0, 0, 0,
                          0,      0,      '\x03'};
    // Readers find the optional fields by position alone, so their order is fixed: extra, name,
    // comment, header checksum.
    if ((shape.flags & 4) != 0) {
        appendLittleEndian(member, static_cast<std::uint32_t>(shape.extra.size()), 2);
        member += shape.extra;
    }
    if ((shape.flags & 8) != 0)
        member += shape.name + '\0';
    if ((shape.flags & 16) != 0)
        member += shape.comment + '\0';
    // Covers every header byte added so far, so it must come last. Flipping the lowest bit is
    // enough to make it wrong.
    if ((shape.flags & 2) != 0)
        appendLittleEndian(member, (crcOf(member) & 0xffff) ^ (shape.wrongHeaderCrc ? 1 : 0), 2);
    member += deflateRaw(data);
    appendLittleEndian(member, crcOf(data) ^ (shape.wrongCrc ? 1 : 0), 4);
    // The trailer holds the uncompressed length modulo 2^32, which the cast provides.
    appendLittleEndian(member,
                       static_cast<std::uint32_t>(data.size()) + (shape.wrongLength ? 1 : 0), 4);
    return member;
}

std::string writeTemplate(const std::filesystem::path& folder, const TemplateSpec& spec)
{
    std::filesystem::create_directories(folder);
    const std::string archive = spec.archive.empty() ? gzipMember(spec.disk) : spec.archive;
    writeText(folder / "disk.raw.gz", archive);
    std::string manifest =
        "{\"format\":\"" + spec.format + "\",\"architecture\":\"" + spec.architecture +
        "\",\"archive_sha256\":\"" + spec.archiveSha256.value_or(sha256Hex(archive)) +
        "\",\"disk_sha256\":\"" + spec.diskSha256.value_or(sha256Hex(spec.disk)) +
        "\",\"disk_bytes\":" + std::to_string(spec.diskBytes.value_or(spec.disk.size())) +
        spec.extraMembers + "}\n";
    writeText(folder / "manifest.json", manifest);
    return manifest;
}

GzipResult systemGunzip(const std::filesystem::path& file)
{
    // The quotes keep a path with spaces in one piece; the path itself must not contain a single
    // quote.
    const std::string command = "/usr/bin/gzip -dc '" + file.string() + "' 2>/dev/null";
    CommandResult ran = runShellCommand(command);
    return {ran.exitCode, std::move(ran.output)};
}

} // namespace halcyon::test
