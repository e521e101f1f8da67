/*
 * These tests pin down the value types that give a virtual machine its identity and the file that
 * holds its firmware variables. Addresses and identifiers are made at random, turned into text or
 * bytes and read back, and the result must equal the original; altered input must be refused with
 * an empty result. The variable store works on real files in a temporary folder, where its
 * failures are exceptions and must leave the folder as it was.
 */
#include "platform/vm/EFIVariableStore.h"
#include "platform/vm/MACAddress.h"
#include "platform/vm/MachineIdentifier.h"
#include "support/TemporaryDirectory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halcyon::test {
namespace {
namespace fs = std::filesystem;
using namespace platform;

TEST(MACAddressTest, ParsesOnlySixHexGroupsWithNothingAround)
{
    const auto parsed = MACAddress::fromString("02:AB:cd:ef:01:23");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->string(), "02:ab:cd:ef:01:23");
    // In order: a trailing newline, a leading space, the wrong separator, five groups, a digit
    // that is not hexadecimal, empty text, and a last group of three digits.
    for (const char* text : {"02:ab:cd:ef:01:23\n", " 02:ab:cd:ef:01:23", "02-ab-cd-ef-01-23",
                             "02:ab:cd:ef:01", "02:ab:cd:ef:01:2g", "", "02:ab:cd:ef:01:234"})
        EXPECT_FALSE(MACAddress::fromString(text)) << text;
}

TEST(MACAddressTest, MakesRandomLocallyAdministeredUnicastAddresses)
{
    const MACAddress first = MACAddress::random();
    // In the first octet, bit 0 marks multicast and bit 1 a locally administered address. Masked
    // with 0x03 the octet must give 2: 0x5a passes, while 0x5b (multicast) and 0x58 (globally
    // administered) would not.
    EXPECT_EQ(first.bytes()[0] & 0x03, 0x02);
    EXPECT_NE(first, MACAddress::random());
    EXPECT_EQ(MACAddress::fromString(first.string()), first);
}

TEST(MachineIdentifierTest, RestoresOnlyItsOwnDataRepresentation)
{
    const MachineIdentifier identifier;
    EXPECT_NE(identifier, MachineIdentifier());
    const std::string data = identifier.dataRepresentation();
    EXPECT_EQ(MachineIdentifier::fromDataRepresentation(data), identifier);
    EXPECT_FALSE(MachineIdentifier::fromDataRepresentation(data + "x"));
    EXPECT_FALSE(MachineIdentifier::fromDataRepresentation(data.substr(1)));
    EXPECT_FALSE(MachineIdentifier::fromDataRepresentation(""));
    std::string otherVersion = data;
    // The length stays the same, so a check of the length alone would let this one through.
    otherVersion[4] = 2;
    EXPECT_FALSE(MachineIdentifier::fromDataRepresentation(otherVersion));
    EXPECT_EQ(identifier.uuidText().size(), 36U);
    // Index 14 opens the third group: eight digits, a hyphen, four digits and another hyphen come
    // before it.
    EXPECT_EQ(identifier.uuidText()[14], '4'); // a version 4 UUID
}

TEST(EFIVariableStoreTest, CreatesASparseCopyAndNeverOverwrites)
{
    TemporaryDirectory folder;
    {
        const int fd = ::open((folder / "empty.fd").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // Writing at 1 MiB leaves a hole in front of the text, and extending the file to 8 MiB
        // leaves another behind it, so the source takes up hardly any disk space.
        ASSERT_EQ(::pwrite(fd, "vars", 4, 1 << 20), 4);
        ASSERT_EQ(::ftruncate(fd, 8 << 20), 0);
        ::close(fd);
    }
    const auto store = EFIVariableStore::create(folder / "efi-store", folder / "empty.fd");
    EXPECT_EQ(store.url(), folder / "efi-store");
    struct stat info {};
    ASSERT_EQ(::stat((folder / "efi-store").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 8 << 20);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    // st_blocks counts units of 512 bytes. A copy that wrote out the zeros would need 16384 of
    // them for 8 MiB; the limit here is 2048.
    EXPECT_LT(info.st_blocks * 512, 1 << 20);
    EXPECT_EQ(readText(folder / "efi-store").substr(1 << 20, 4), "vars");

    // The new content differs from the source, so a create that truncated or replaced the file
    // before failing would show in the check below.
    writeText(folder / "efi-store", "kept");
    EXPECT_THROW(EFIVariableStore::create(folder / "efi-store", folder / "empty.fd"),
                 fs::filesystem_error);
    EXPECT_EQ(readText(folder / "efi-store"), "kept");
    EXPECT_THROW(EFIVariableStore::open(folder / "missing"), fs::filesystem_error);
    EXPECT_THROW(EFIVariableStore::create(folder / "other", folder / "no-image.fd"),
                 fs::filesystem_error);
    EXPECT_FALSE(fs::exists(folder / "other")); // nothing half-made is left
    const auto entries = std::distance(fs::directory_iterator(folder.path()), {});
    EXPECT_EQ(entries, 2); // "empty.fd" and "efi-store": no hidden leftovers
}

} // namespace
} // namespace halcyon::test
