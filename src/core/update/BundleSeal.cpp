/*
 * Lists a bundle folder entry by entry, signs that list into a seal file inside the bundle, and
 * later checks the folder against it. Writing goes from inventory through payload to the signed
 * envelope. Verifying opens the envelope, turns its text back into entries and compares them with
 * a fresh inventory. Both directions depend on the same path order and on the seal file being left
 * out of the list.
 */
#include "core/update/BundleSeal.h"

#include "core/common/CancellationError.h"
#include "core/common/FileSystem.h"
#include "core/common/Sha256.h"
#include "core/feed/SignedEnvelope.h"
#include "core/update/BundleLinks.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace halcyon::BundleSeal {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t digestPieceBytes = 1 << 20;

const char* typeName(Entry::Type type)
{
    switch (type) {
    case Entry::Type::file:
        return "file";
    case Entry::Type::directory:
        return "directory";
    case Entry::Type::link:
        return "link";
    }
    return "file";
}

// Describes one entry without following it: lstat reports a link as a link, so its target text is
// recorded and not the content it leads to.
Entry entryAt(const fs::path& bundle, const fs::path& absolute, const std::stop_token& stop)
{
    const fs::path relative = absolute.lexically_relative(bundle);
    struct stat status {};
    if (::lstat(absolute.c_str(), &status) != 0)
        throwFileError("lstat", absolute, errno);
    Entry entry;
    entry.path = relative.generic_string();
    // The mask keeps the permission, setuid, setgid and sticky bits. The file type bits are
    // dropped, as type carries that.
    entry.mode = status.st_mode & 07777;
    if (S_ISREG(status.st_mode)) {
        // Another name for the same file, perhaps outside, could change it after the check.
        if (status.st_nlink > 1)
            throw SealError("应用包含有硬链接：" + entry.path);
        entry.type = Entry::Type::file;
        entry.size = static_cast<std::uint64_t>(status.st_size);
        entry.sha256 = sha256HexOfFile(absolute, digestPieceBytes, stop);
    } else if (S_ISDIR(status.st_mode)) {
        entry.type = Entry::Type::directory;
    } else if (S_ISLNK(status.st_mode)) {
        entry.type = Entry::Type::link;
        entry.target = fs::read_symlink(absolute).string();
        if (!BundleLinks::staysInside(bundle, absolute))
            throw SealError("链接指向应用包之外：" + entry.path);
    } else {
        throw SealError("应用包含有不支持的条目：" + entry.path);
    }
    return entry;
}

// The first difference between what was sealed and what is there, for the message.
std::string difference(const std::vector<Entry>& sealed, const std::vector<Entry>& found)
{
    // Walks both lists in step, so both must be in path order. With "a", "c" sealed and "a", "b",
    // "c" found, "a" matches, then "b" sorts before "c" and is reported as extra. An empty result
    // means the lists are equal.
    auto s = sealed.begin();
    auto f = found.begin();
    while (s != sealed.end() || f != found.end()) {
        if (f == found.end() || (s != sealed.end() && s->path < f->path))
            return "缺少条目：" + s->path;
        if (s == sealed.end() || f->path < s->path)
            return "多出条目：" + f->path;
        if (!(*s == *f))
            return "条目已改变：" + s->path;
        ++s;
        ++f;
    }
    return {};
}

} // namespace

std::vector<Entry> inventory(const fs::path& bundle, const std::stop_token& stop)
{
    // A link named like a bundle is not one: what it leads to could change after the check.
    std::error_code error;
    // symlink_status does not follow a link, and with an error code a missing bundle ends in this
    // SealError rather than a file system error.
    if (!fs::is_directory(fs::symlink_status(bundle, error)))
        throw SealError("应用包不是文件夹：" + bundle.filename().string());
    std::vector<Entry> entries;
    // The iterator does not descend through links to folders, so such a link is one entry and its
    // target's content is not listed.
    for (auto it = fs::recursive_directory_iterator(bundle);
         it != fs::recursive_directory_iterator(); ++it) {
        if (stop.stop_requested())
            throw CancellationError();
        Entry entry = entryAt(bundle, it->path(), stop);
        // The seal cannot contain its own digest. Only a regular file is skipped: a folder or link
        // of that name stays in the list. The test follows entryAt, so a seal with a second hard
        // link is still refused.
        if (entry.path == sealPath && entry.type == Entry::Type::file)
            continue;
        entries.push_back(std::move(entry));
    }
    // Directory order is unspecified. Sorting gives the same signed text for the same content and
    // is what difference relies on.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.path < b.path; });
    return entries;
}

std::string payload(const std::vector<Entry>& entries)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Entry& entry : entries) {
        // ordered_json keeps the members in insertion order, so equal entries give equal text.
        // Only the members that apply to the type are written; entriesOf must be changed together
        // with this.
        nlohmann::ordered_json item = {
            {"path", entry.path}, {"type", typeName(entry.type)}, {"mode", entry.mode}};
        if (entry.type == Entry::Type::file) {
            item["size"] = entry.size;
            item["sha256"] = entry.sha256;
        } else if (entry.type == Entry::Type::link) {
            item["target"] = entry.target;
        }
        list.push_back(std::move(item));
    }
    return nlohmann::ordered_json{{"entries", std::move(list)}}.dump();
}

std::vector<Entry> entriesOf(std::string_view payload)
{
    // With exceptions off, malformed text gives a discarded value, which is not an object and so
    // fails the test below.
    const auto document = nlohmann::json::parse(payload, nullptr, false);
    const auto list = document.is_object() ? document.find("entries") : document.end();
    if (!document.is_object() || list == document.end() || !list->is_array())
        throw SealError("封印内容无效。");
    std::vector<Entry> entries;
    // at throws for a missing member and get for a mistyped one; both become a SealError. The
    // SealError for an unknown type is no JSON exception and passes through the handler.
    try {
        for (const auto& item : *list) {
            Entry entry;
            entry.path = item.at("path").get<std::string>();
            const std::string type = item.at("type").get<std::string>();
            entry.mode = item.at("mode").get<std::uint32_t>();
            // Entry starts out as a file, so type needs setting only in the other branches.
            if (type == "file") {
                entry.size = item.at("size").get<std::uint64_t>();
                entry.sha256 = item.at("sha256").get<std::string>();
            } else if (type == "directory") {
                entry.type = Entry::Type::directory;
            } else if (type == "link") {
                entry.type = Entry::Type::link;
                entry.target = item.at("target").get<std::string>();
            } else {
                throw SealError("封印内容无效。");
            }
            entries.push_back(std::move(entry));
        }
    } catch (const nlohmann::json::exception&) {
        throw SealError("封印内容无效。");
    }
    return entries;
}

void write(const fs::path& bundle, std::string_view privateKey)
{
    // The inventory leaves out an existing seal, so a bundle can be sealed again. Folders are
    // recorded by path and mode only, so putting the seal file into Contents does not alter what
    // was signed.
    const std::string text = SignedEnvelope::seal(payload(inventory(bundle)), privateKey);
    writeFileAtomically(bundle / sealPath, text, 0644);
}

void verify(const fs::path& bundle, std::string_view publicKey, const std::stop_token& stop)
{
    const fs::path sealFile = bundle / sealPath;
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(sealFile, error)))
        throw SealError("应用包没有封印。");
    const auto sealed = SignedEnvelope::open(readFile(sealFile), publicKey);
    if (!sealed)
        throw SealError("封印签名无效。");
    // Reached only once the envelope has opened under publicKey, so a bad signature is reported
    // before the bundle's files are hashed.
    const std::string problem = difference(entriesOf(*sealed), inventory(bundle, stop));
    if (!problem.empty())
        throw SealError(problem);
}

} // namespace halcyon::BundleSeal
