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

// Removes the installation of the alias and returns the exit code for it. An entry that an
// installer wrote (it has a QuietUninstallString) is removed by that installer: the command
// runs, is waited for, and its exit code is returned (kUninstallerNotStarted when it cannot
// be started); nothing else is touched. Otherwise: reads the folder from the entry, deletes
// the entry, then deletes the folder's plain files and the folder, and returns 0. Failures
// are silent, except a value of the wrong type, which throws ERegistryError before anything
// is deleted. A folder that ResolveInstallLocation refuses is left alone, with a trace line
// that says why.
int RunUninstall(const std::wstring& alias, Platform& platform);
constexpr int kUninstallerNotStarted = 1;

} // namespace zem
