#pragma once
// The Win32 implementations of the platform interfaces.
#include "platform/Platform.h"

namespace zem::win {

class Win32FileSystem : public IFileSystem {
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
    std::wstring FullPathName(const std::wstring& path) override;
    std::optional<std::wstring> FinalPathName(const std::wstring& path) override;
    std::unique_ptr<IOutputFile> CreateOutputFile(const std::wstring& path) override;
    std::optional<TDateTime> GetCreationTime(const std::wstring& path) override;
    void SetCreationTime(const std::wstring& path, TDateTime localTime) override;
    void SetCurrentDir(const std::wstring& path) override;
    std::vector<std::wstring> FindPlainFiles(const std::wstring& folder) override;
    bool RemoveDir(const std::wstring& path) override;
    std::vector<std::wstring> SystemFolders() override;
    std::optional<std::string> ReadSmallFile(const std::wstring& path,
                                             std::size_t maxBytes) override;
    std::optional<FileRights> ReadRights(const std::wstring& path) override;
    std::wstring AccountName(const std::wstring& sid) override;
    std::wstring ReadProfileString(const std::wstring& path, const std::wstring& section,
                                   const std::wstring& key, const std::wstring& def) override;

private:
    bool Failed(); // records GetLastError() for LastError(); returns false
    std::uint32_t lastError = 0;
};

// HKEY_LOCAL_MACHINE in the 32-bit view, for both builds.
class Win32Registry : public IRegistry {
public:
    std::unique_ptr<IRegistryKey> CreateKey(const std::wstring& path) override;
    bool DeleteKeyTree(const std::wstring& path) override;
};

class Win32Windows : public IWindows {
public:
    std::uintptr_t FindWindowByTitle(const std::wstring& title) override;
    void PostMessageTo(std::uintptr_t window, unsigned message) override;
    void Sleep(unsigned milliseconds) override;
};

class Win32ProcessStarter : public IProcessStarter {
public:
    bool StartProcess(const std::wstring& commandLine, const std::wstring& folder) override;
    std::optional<std::uint32_t> RunAndWait(const std::wstring& commandLine) override;
    std::wstring ExpandEnvironment(const std::wstring& text) override;
    std::optional<std::wstring> ElevatedUser() override;
};

// A lock file in the program folder.
class Win32ProcessLocks : public IProcessLocks {
public:
    std::unique_ptr<IProcessLock> Open(const std::wstring& folder) override;
};

// A lock held as the file at this path: created hidden, not shared, deleted on close. Busy
// while another process has it open; Refused when it cannot be created.
std::unique_ptr<IProcessLock> OpenLockFile(const std::wstring& path);

class Win32DebugOutput : public IDebugOutput {
public:
    void Output(const std::wstring& line) override;
};

// CNG and crypt32.
class Win32Crypto : public ICrypto {
public:
    std::unique_ptr<ISha256> NewSha256() override;
    bool VerifyP256(std::string_view publicKey, std::string_view message,
                    std::string_view signature) override;
};

class Win32Clock : public IClock {
public:
    TDateTime Now() override;
    wchar_t DecimalSeparator() override;
    wchar_t TimeSeparator() override;
};

// False when the process's window station is not visible: a service, or a scheduled task
// run without an interactive desktop, where no one can see or confirm a message box. True
// when the system cannot tell.
bool InteractiveDesktop();

} // namespace zem::win
