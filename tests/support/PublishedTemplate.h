#pragma once

#include "core/common/Sha256.h"
#include "support/GzipFixtures.h"
#include "support/TestHttpsServer.h"
#include "unit/core/update/FeedSigning.h"

#include <nlohmann/json.hpp>
#include <string>

namespace halcyon::test {

// Publishes a template of disk on server as the template service does: its archive at
// "/files/disk.raw.gz" and the signed stable feed of "linux-arm64" naming it as version.
// Returns the archive.
inline std::string publishTemplate(TestHttpsServer& server, const FeedSigner& signer,
                                   const std::string& disk, const std::string& version = "2026.12")
{
    std::string archive = gzipMember(disk);
    server.serveFile("/files/disk.raw.gz", archive);
    const nlohmann::json manifest = {{"format", "vela-template-v1"},
                                     {"architecture", "arm64"},
                                     {"archive_sha256", sha256Hex(archive)},
                                     {"disk_sha256", sha256Hex(disk)},
                                     {"disk_bytes", disk.size()}};
    const nlohmann::json payload = {{"platform", "linux-arm64"},
                                    {"version", version},
                                    {"url", server.url("/files/disk.raw.gz")},
                                    {"size", archive.size()},
                                    {"manifest", manifest}};
    server.serveFile("/templates/linux-arm64/stable.json", signer.envelope(payload.dump()));
    return archive;
}

} // namespace halcyon::test
