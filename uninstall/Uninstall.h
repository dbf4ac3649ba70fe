#pragma once
// Removal of one installation: its uninstall entry and the plain files of its folder.
#include "platform/Platform.h"

#include <vector>

namespace zem {

// Registry key of the installation whose database alias is given.
std::wstring UninstallKey(const std::wstring& alias);

struct InstallLocation {
    std::wstring folder;  // where the system resolves it: the folder to empty
    std::wstring refused; // why its files must not be deleted; empty when they may
};

// Judges an installation folder by what the system resolves it to, not by its text: the
// full path (trailing dots and blanks, separators) and, where the folder exists, its final
// path with every link followed. Refused: empty, relative, a "." or ".." element, a device
// path, any UNC path, a drive root, a junction, symbolic link or mount point anywhere on the
// way, the Windows or a system folder or any folder below them.
InstallLocation ResolveInstallLocation(const std::wstring& location, IFileSystem& files);

// Reads the folder from the entry of the alias, deletes the entry, then deletes the
// folder's plain files and the folder. Failures are silent, except a value of the wrong
// type, which throws ERegistryError before anything is deleted. A folder that
// ResolveInstallLocation refuses is left alone, with a trace line that says why.
void RunUninstall(const std::wstring& alias, Platform& platform);

} // namespace zem
