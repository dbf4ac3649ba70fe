#pragma once
// The file-system interface on a POSIX system, for native tests and tools. Paths use '\' as
// on Windows and are translated. Linux cannot set a file's creation time, so the
// modification time stands in for it.
#include "platform/Platform.h"

namespace zem {

class PosixFileSystem : public IFileSystem {
public:
    bool FileExists(const std::wstring& path) override;
    bool DirectoryExists(const std::wstring& path) override;
    bool ForceDirectories(const std::wstring& path) override;
    bool RenameFile(const std::wstring& from, const std::wstring& to) override;
    bool RemoveFile(const std::wstring& path) override;
    bool ClearReadOnly(const std::wstring& path) override;
    std::uint32_t LastError() override { return lastError; }
    std::wstring ErrorText(std::uint32_t code) override;
    bool IsLink(const std::wstring& path) override;
    // Paths are taken as full already; FinalPathName resolves links with realpath().
    std::wstring FullPathName(const std::wstring& path) override { return path; }
    std::optional<std::wstring> FinalPathName(const std::wstring& path) override;
    std::unique_ptr<IOutputFile> CreateOutputFile(const std::wstring& path) override;
    std::optional<TDateTime> GetCreationTime(const std::wstring& path) override;
    void SetCreationTime(const std::wstring& path, TDateTime localTime) override;
    void SetCurrentDir(const std::wstring& path) override;
    std::vector<std::wstring> FindPlainFiles(const std::wstring& folder) override;
    bool RemoveDir(const std::wstring& path) override;
    std::vector<std::wstring> SystemFolders() override { return {}; }
    std::optional<std::string> ReadSmallFile(const std::wstring& path,
                                             std::size_t maxBytes) override;
    // The owner as "S-1-22-1-<uid>" (root as SYSTEM), and write rights from the mode bits:
    // the owner's, the group's ("S-1-22-2-<gid>") and everyone's.
    std::optional<FileRights> ReadRights(const std::wstring& path) override;
    std::wstring AccountName(const std::wstring& sid) override { return sid; }
    std::wstring ReadProfileString(const std::wstring& path, const std::wstring& section,
                                   const std::wstring& key, const std::wstring& def) override;

private:
    bool Failed(); // records errno as a Windows error code; returns false
    std::uint32_t lastError = 0;
};

// Lock files in the program folder, held with flock().
class PosixProcessLocks : public IProcessLocks {
public:
    std::unique_ptr<IProcessLock> Open(const std::wstring& name) override;
};

std::string ToPosixPath(const std::wstring& path);

} // namespace zem
