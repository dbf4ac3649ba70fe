/*
 * Removes an installation that is registered under an uninstall registry key. RunUninstall reads
 * the entry and hands over to the installer's quiet removal command when there is one. Otherwise
 * it deletes the key, and once ResolveInstallLocation accepts the folder, it deletes the folder's
 * plain files and then the folder. ResolveInstallLocation first checks the path's text, then asks
 * IFileSystem for the full path, for links on the way and for the final path, and answers with the
 * first reason for refusal. RefusedResolved applies the drive-form checks to both the full and the
 * final path, against the system folders both as given and as resolved.
 */
#include "uninstall/Uninstall.h"

#include "util/PathText.h"

#include <algorithm>

namespace zem {

// The alias is appended unchanged after the fixed prefix; an empty alias gives the prefix alone.
std::wstring UninstallKey(const std::wstring& alias) {
    return L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\uninstall\\Zemora@" + alias;
}

namespace {

// The size check keeps a lone backslash. "C:\App\\" becomes "C:\App", and "C:\" becomes "C:".
std::wstring WithoutTrailingBackslash(std::wstring path) {
    while (path.size() > 1 && path.back() == L'\\')
        path.pop_back();
    return path;
}

// Why a path in plain drive form (after the system's resolution) must not be emptied.
std::wstring RefusedResolved(const std::wstring& path, const std::vector<std::wstring>& system) {
    // The checks run in order, and the first failure names the reason; an empty string means the
    // path may be emptied.
    if (path.starts_with(L"\\\\"))
        return L"UNC path";
    if (path.size() < 3 || path[1] != L':' || path[2] != L'\\')
        return L"not a plain folder path";
    if (path.size() == 3)
        return L"drive root";
    // Appending a backslash to both sides makes "C:\WINDOWS" and everything below it match, while
    // "C:\WINDOWSX" does not.
    const std::wstring upper = UpperCaseLocale(path) + L"\\";
    for (const std::wstring& folder : system)
        if (!folder.empty() && upper.starts_with(UpperCaseLocale(folder) + L"\\"))
            return L"system folder";
    return L"";
}

} // namespace

InstallLocation ResolveInstallLocation(const std::wstring& location, IFileSystem& files) {
    std::wstring path = location;
    // Forward slashes become backslashes first, so every later check sees only one kind of
    // separator.
    std::replace(path.begin(), path.end(), L'/', L'\\');
    // A location made only of blanks counts as empty.
    if (Trim(path).empty())
        return {L"", L"empty"};
    // "\\?\C:\x" is cut to "C:\x" so that it is judged as a drive path; every other "\\?\" form
    // stays as it is and is refused just below.
    if (path.starts_with(L"\\\\?\\") && path.size() >= 7 && path[5] == L':' && path[6] == L'\\')
        path = path.substr(4);
    // Device paths (\\.\..., \\?\GLOBALROOT\...) can name a whole volume; a share can be an
    // administrative one (\\localhost\C$\Windows).
    if (path.starts_with(L"\\\\.\\") || path.starts_with(L"\\\\?\\"))
        return {L"", L"device path"};
    if (path.starts_with(L"\\\\"))
        return {L"", L"UNC path"};
    if (path.size() < 2 || path[1] != L':')
        return {L"", L"relative path"};
    if (WithoutTrailingBackslash(path).size() == 2)
        return {L"", L"drive root"};
    // "C:App" is relative to the drive's current folder.
    if (path[2] != L'\\')
        return {L"", L"relative path"};
    // A "." or ".." element could lead anywhere, also to the root.
    for (std::size_t start = 3; start <= path.size();) {
        std::size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos)
            end = path.size();
        const std::wstring element = Trim(path.substr(start, end - start));
        if (!element.empty() && element.find_first_not_of(L'.') == std::wstring::npos)
            return {L"", L"not a plain folder path"};
        start = end + 1;
    }

    // The system folders as the system resolves them too (Sysnative, short names, links).
    std::vector<std::wstring> system;
    // Each system folder is kept both as given and, where resolvable, as its final path, so either
    // spelling is caught.
    for (const std::wstring& folder : files.SystemFolders()) {
        system.push_back(WithoutTrailingBackslash(folder));
        if (auto final = files.FinalPathName(folder))
            system.push_back(WithoutTrailingBackslash(*final));
    }

    // An empty result means the system could not resolve the path.
    const std::wstring full = WithoutTrailingBackslash(files.FullPathName(path));
    if (full.empty())
        return {L"", L"not a plain folder path"};
    if (std::wstring why = RefusedResolved(full, system); !why.empty())
        return {full, why};
    // Checks every prefix from the first folder below the drive; the npos pass checks the whole
    // path. For "C:\A\B", this tests "C:\A" and then "C:\A\B".
    for (std::size_t end = full.find(L'\\', 3);; end = full.find(L'\\', end + 1)) {
        if (files.IsLink(full.substr(0, end)))
            return {full, L"junction or symbolic link"};
        if (end == std::wstring::npos)
            break;
    }
    // A missing folder is not refused; it just has nothing to delete.
    if (!files.DirectoryExists(full))
        return {full, L""}; // nothing there to delete
    // Only the final path shows where the folder really lies, so an existing folder that cannot be
    // resolved is refused.
    const auto final = files.FinalPathName(full);
    if (!final)
        return {full, L"not resolvable"};
    const std::wstring resolved = WithoutTrailingBackslash(*final);
    if (std::wstring why = RefusedResolved(resolved, system); !why.empty())
        return {resolved, why};
    return {resolved, L""};
}

int RunUninstall(const std::wstring& alias, Platform& platform) {
    const std::wstring key = UninstallKey(alias);
    std::wstring location, quiet;
    // When the key yields no values, location stays empty, and the folder is later refused as
    // "empty".
    if (auto entry = platform.registry.CreateKey(key)) {
        if (auto value = entry->ReadString(L"InstallLocation"))
            location = *value;
        if (auto value = entry->ReadString(L"QuietUninstallString"))
            quiet = Trim(*value);
    }
    // An installer's own removal also takes the shortcut, the program and the users' folders
    // along, and leaves nothing that would make it refuse to install again.
    if (!quiet.empty()) {
        platform.debug.Output(L"  Running the installer's removal: " + quiet);
        const auto code = platform.processes.RunAndWait(quiet);
        if (!code) {
            platform.debug.Output(L"  The installer's removal could not be started");
            return kUninstallerNotStarted;
        }
        platform.debug.Output(L"  The installer's removal ended with " + std::to_wstring(*code));
        return static_cast<int>(*code);
    }
    // The key is deleted before the folder is judged, so a refused folder still loses its entry.
    platform.registry.DeleteKeyTree(key);
    const InstallLocation resolved = ResolveInstallLocation(location, platform.files);
    // A refusal only leaves a trace line; the exit code is still 0.
    if (!resolved.refused.empty()) {
        platform.debug.Output(L"  InstallLocation not emptied (" + resolved.refused + L"): " +
                              location);
        return 0;
    }
    const std::vector<std::wstring> names = platform.files.FindPlainFiles(resolved.folder);
    // With no plain files, even the folder itself is left in place.
    if (names.empty())
        return 0;
    // The outcome of each removal is not examined.
    for (const std::wstring& name : names)
        platform.files.RemoveFile(resolved.folder + L"\\" + name);
    platform.files.RemoveDir(resolved.folder);
    return 0;
}

} // namespace zem
