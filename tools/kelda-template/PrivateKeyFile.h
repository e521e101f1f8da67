#pragma once

#include <filesystem>
#include <string>

namespace halcyon::tools {

// The raw Ed25519 private key of a PEM key file; a ToolError names a file that holds none.
std::string readPrivateKeyFile(const std::filesystem::path& path);

} // namespace halcyon::tools
