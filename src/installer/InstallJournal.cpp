/*
 * Turns the install journal into one line of JSON and back. Reading yields a journal with all
 * seven fields taken from the document, or nothing, so callers get no half-filled one. Both
 * directions share the phase table and must use the same keys.
 */
#include "InstallJournal.h"

#include "core/common/FileSystem.h"

#include <array>
#include <nlohmann/json.hpp>

namespace halcyon::installer {
namespace {

// Indexed by the value of Phase, so the order must match the enum: "prove" is found at index 1 and
// becomes Phase::prove.
constexpr std::array<const char*, 3> phaseNames = {"copy", "prove", "swap"};

} // namespace

void InstallJournal::write(const std::filesystem::path& file) const
{
    const nlohmann::ordered_json document = {
        {"phase", phaseNames.at(static_cast<std::size_t>(phase))},
        {"target", target.string()},
        {"staged", staged.string()},
        {"new_build", newBuild},
        {"old_build", oldBuild},
        {"new_version", newVersion},
        {"public_key", publicKey}};
    // dump() throws on a path that is not valid UTF-8, before the file is touched.
    writeFileAtomically(file, document.dump() + "\n", 0600);
}

std::optional<InstallJournal> InstallJournal::read(const std::filesystem::path& file)
{
    std::string text;
    try {
        text = readFile(file);
    } catch (const std::filesystem::filesystem_error&) {
        return std::nullopt; // no journal: nothing was cut short
    }
    // With exceptions off, malformed text gives a discarded value, which is_object() turns away
    // along with arrays and plain values.
    const auto document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_object())
        return std::nullopt;
    try {
        InstallJournal journal;
        const std::string phase = document.at("phase").get<std::string>();
        std::size_t index = 0;
        while (index < phaseNames.size() && phase != phaseNames.at(index))
            ++index;
        if (index == phaseNames.size())
            return std::nullopt;
        journal.phase = static_cast<Phase>(index);
        journal.target = document.at("target").get<std::string>();
        journal.staged = document.at("staged").get<std::string>();
        journal.newBuild = document.at("new_build").get<std::int64_t>();
        journal.oldBuild = document.at("old_build").get<std::int64_t>();
        journal.newVersion = document.at("new_version").get<std::string>();
        journal.publicKey = document.at("public_key").get<std::string>();
        if (journal.target.empty())
            return std::nullopt;
        return journal;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

} // namespace halcyon::installer
