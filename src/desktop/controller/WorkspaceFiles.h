#pragma once

#include "core/workspace/WorkspaceFolder.h"
#include "platform/vm/EFIVariableStore.h"
#include "platform/vm/MACAddress.h"
#include "platform/vm/MachineIdentifier.h"

#include <cstdint>
#include <filesystem>
#include <functional>

namespace halcyon::WorkspaceFiles {

// The files of a workspace directory that the VM configuration reads or creates. The identity
// files are created once and never replaced: a new identity would make the guest a different
// machine with a different network card and lose its boot entries. Each is opened as
// openOwnRegularFile does: a link, a FIFO, a device or a file of another user in its place is
// refused with a SettingsError that says so, and nothing is read or written through it.
inline constexpr const char* diskFileName = WorkspaceFolder::diskFileName;
inline constexpr const char* machineIdentifierFileName = "machine-id";
inline constexpr const char* efiStoreFileName = "efi-store";
inline constexpr const char* macAddressFileName = "mac-address";

// Throws SettingsError unless installer is a readable regular file larger than 1 MiB; passes on
// the system's error when it cannot be looked at.
void checkInstaller(const std::filesystem::path& installer);

// Creates the sparse "disk.raw" of diskGiB in directory, after checking that its volume keeps
// diskGiB + 5 GiB free (freeSpace tells the volume's free bytes). The disk is sized under a
// hidden name and moved into place whole, so "disk.raw" is never a half-made disk.
void createDisk(const std::filesystem::path& directory, int diskGiB,
                const std::function<std::uintmax_t(const std::filesystem::path&)>& freeSpace);

// Refuses a "disk.raw" that is not a regular file of this user (a link included).
void checkDisk(const std::filesystem::path& directory);

// The workspace's "machine-id", made on first use. Throws SettingsError for a corrupt file.
platform::MachineIdentifier loadOrCreateMachineIdentifier(const std::filesystem::path& directory);
// The workspace's "efi-store", copied from emptyImage on first use.
platform::EFIVariableStore loadOrCreateVariableStore(const std::filesystem::path& directory,
                                                     const std::filesystem::path& emptyImage);
// The workspace's "mac-address", a new random one written on first use. Throws SettingsError
// for a file that is not exactly one address (a trailing line end included).
platform::MACAddress loadOrCreateMACAddress(const std::filesystem::path& directory);

} // namespace halcyon::WorkspaceFiles
