#pragma once

#include "core/update/BundleSeal.h"
#include "support/TemporaryDirectory.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace halcyon::test {

inline std::string infoPlistText(const std::string& identifier, const std::string& build,
                                 const std::string& version)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "  <key>CFBundleIdentifier</key>\n  <string>" +
           identifier + "</string>\n  <key>CFBundleVersion</key>\n  <string>" + build +
           "</string>\n  <key>CFBundleShortVersionString</key>\n  <string>" + version +
           "</string>\n</dict>\n</plist>\n";
}

inline void writeBundleFile(const std::filesystem::path& path, const std::string& text,
                            std::filesystem::perms mode = std::filesystem::perms(0644))
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    std::filesystem::permissions(path, mode);
}

// A small application bundle: Info.plist, an executable script that prints its build, a
// resource and a link inside the bundle. executable replaces the default script.
inline void makeBundle(const std::filesystem::path& bundle, std::int64_t build,
                       const std::string& identifier = "com.kelda.halcyon",
                       const std::string& executable = {})
{
    const std::string buildText = std::to_string(build);
    writeBundleFile(bundle / "Contents/Info.plist",
                    infoPlistText(identifier, buildText, "1." + buildText));
    writeBundleFile(bundle / "Contents/bin/kelda-halcyon",
                    executable.empty() ? "#!/bin/sh\necho build " + buildText + "\n" : executable,
                    std::filesystem::perms(0755));
    writeBundleFile(bundle / "Contents/Resources/logo.png", "not really a picture " + buildText);
    std::filesystem::create_directory_symlink("bin", bundle / "Contents/MacOS");
}

inline void makeSealedBundle(const std::filesystem::path& bundle, std::int64_t build,
                             const std::string& privateKey,
                             const std::string& identifier = "com.kelda.halcyon",
                             const std::string& executable = {})
{
    makeBundle(bundle, build, identifier, executable);
    BundleSeal::write(bundle, privateKey);
}

// A zip with hand-made entries, written by Python's zipfile (the one zip writer at hand that
// lets a test put hostile names and types into an archive). Each entry: name, Unix mode
// (type bits included) and content (a link's target).
inline void
writeHostileZip(const std::filesystem::path& zip,
                const std::vector<std::tuple<std::string, unsigned, std::string>>& entries)
{
    std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n";
    for (const auto& [name, mode, content] : entries) {
        script += "i=zipfile.ZipInfo('" + name +
                  "')\ni.create_system=3\ni.external_attr=" + std::to_string(mode) +
                  "<<16\nz.writestr(i,'" + content + "')\n";
    }
    script += "z.close()\n";
    writeText(zip.parent_path() / "make.py", script);
    const std::string command = "/usr/bin/python3 '" + (zip.parent_path() / "make.py").string() +
                                "' '" + zip.string() + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("cannot write " + zip.string());
}

} // namespace halcyon::test
