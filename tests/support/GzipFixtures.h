#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace halcyon::test {

// Hand-made gzip members, so that tests can bend any field of the format.
struct MemberShape {
    std::uint8_t flags = 0; // FTEXT 1, FHCRC 2, FEXTRA 4, FNAME 8, FCOMMENT 16
    std::string extra;
    std::string name;
    std::string comment;
    bool wrongHeaderCrc = false;
    bool wrongCrc = false;
    bool wrongLength = false;
};

// Raw deflate of data (zlib, level 6).
std::string deflateRaw(std::string_view data);
// One complete gzip member holding data.
std::string gzipMember(std::string_view data, const MemberShape& shape = {});

// A template folder: "disk.raw.gz" = archive, "manifest.json" with the given members; digests
// default to the true ones of archive and disk.
struct TemplateSpec {
    std::string disk;    // the decompressed disk the manifest describes
    std::string archive; // empty: gzipMember(disk)
    std::string format = "vela-template-v1";
    std::string architecture = "arm64";
    std::optional<std::string> archiveSha256;
    std::optional<std::string> diskSha256;
    std::optional<std::uint64_t> diskBytes;
    std::string extraMembers; // raw JSON text appended inside the object, e.g. ,"note":"x"
};
// Writes the folder and returns the bytes of its manifest.json.
std::string writeTemplate(const std::filesystem::path& folder, const TemplateSpec& spec);

// Runs /usr/bin/gzip -dc on file; the exit status and what it wrote.
struct GzipResult {
    int status = -1;
    std::string output;
};
GzipResult systemGunzip(const std::filesystem::path& file);

} // namespace halcyon::test
