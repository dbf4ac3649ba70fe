#pragma once
// The small interfaces through which the program's logic reaches the operating system.
// Win32 implementations live in platform/win32, native ones (for tests and tools) in
// platform/posix; tests replace them with in-memory doubles.
#include "util/DateTime.h"
#include "util/Stream.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zem {

class IOutputFile : public IOutputStream {
public:
    // Writes the file's data through to the disk (FlushFileBuffers); throws EInOutError.
    virtual void Flush() = 0;
    // Closes the file; throws EInOutError when buffered data cannot be written.
    virtual void Close() = 0;
};

// Who owns a file or folder, and what its access list allows whom. SIDs as text ("S-1-5-18").
struct FileRights {
    struct Grant {
        std::wstring sid;
        std::uint32_t mask; // access rights, generic ones not mapped
    };
    std::wstring owner;
    std::vector<Grant> allowed; // the allow entries that apply to the object itself
    bool noAccessList = false;  // no access list at all: everyone may do everything
};

class IFileSystem {
public:
    virtual ~IFileSystem() = default;
    // True when a file (not a folder) exists at the path, links followed.
    virtual bool FileExists(const std::wstring& path) = 0;
    virtual bool DirectoryExists(const std::wstring& path) = 0;
    // Creates the folder with all missing parents; false when that fails.
    virtual bool ForceDirectories(const std::wstring& path) = 0;
    // Renames without replacing an existing target, asking the system to write it through
    // (MOVEFILE_WRITE_THROUGH). False on failure.
    virtual bool RenameFile(const std::wstring& from, const std::wstring& to) = 0;
    virtual bool RemoveFile(const std::wstring& path) = 0;
    // Clears the read-only attribute, so that the file can be deleted; false on failure.
    virtual bool ClearReadOnly(const std::wstring& path) = 0;
    // The system error code of the last of these calls that failed (GetLastError), and the
    // system's text for a code (FormatMessageW).
    virtual std::uint32_t LastError() = 0;
    virtual std::wstring ErrorText(std::uint32_t code) = 0;
    // True when the path itself is a junction, a symbolic link or a mount point (a reparse
    // point that names another place), not followed; false for anything else or nothing.
    virtual bool IsLink(const std::wstring& path) = 0;
    // The full path as the system resolves the text (GetFullPathNameW: separators, ".", "..",
    // trailing dots and blanks); empty when the system refuses it.
    virtual std::wstring FullPathName(const std::wstring& path) = 0;
    // Where an existing file or folder really lies, every link followed
    // (GetFinalPathNameByHandleW), without a "\\?\" prefix; nullopt when it cannot be opened.
    virtual std::optional<std::wstring> FinalPathName(const std::wstring& path) = 0;
    // Creates the file empty (or truncates it) for writing, not shared. Throws EInOutError.
    virtual std::unique_ptr<IOutputFile> CreateOutputFile(const std::wstring& path) = 0;
    // Creation time as local time, converted at the current UTC offset; nullopt when no file
    // (links followed) is there. Throws EInOutError when it cannot be read.
    virtual std::optional<TDateTime> GetCreationTime(const std::wstring& path) = 0;
    virtual void SetCreationTime(const std::wstring& path, TDateTime localTime) = 0;
    // Makes the folder the current folder. Throws EInOutError with the system error code.
    virtual void SetCurrentDir(const std::wstring& path) = 0;
    // Names of the entries directly in the folder that are neither folders nor hidden nor
    // system files, in the order of the search.
    virtual std::vector<std::wstring> FindPlainFiles(const std::wstring& folder) = 0;
    virtual bool RemoveDir(const std::wstring& path) = 0;
    // The Windows folder and the system folders, whose files are never to be removed.
    virtual std::vector<std::wstring> SystemFolders() = 0;
    // The whole content of a small file; nullopt when it is missing, cannot be read or holds
    // more than maxBytes.
    virtual std::optional<std::string> ReadSmallFile(const std::wstring& path,
                                                     std::size_t maxBytes) = 0;
    // The owner and access list of an existing file or folder, links followed; nullopt when
    // they cannot be read or nothing is there.
    virtual std::optional<FileRights> ReadRights(const std::wstring& path) = 0;
    // An account's name ("DOMAIN\\name") for a SID as text; the SID itself when unknown.
    virtual std::wstring AccountName(const std::wstring& sid) = 0;
    // A value of a profile (INI) file, or the default when the key is missing.
    virtual std::wstring ReadProfileString(const std::wstring& path, const std::wstring& section,
                                           const std::wstring& key, const std::wstring& def) = 0;
};

class IRegistryKey {
public:
    virtual ~IRegistryKey() = default;
    // A string value (plain or expandable, not expanded); nullopt when the value is missing.
    // Throws ERegistryError when the value has another type.
    virtual std::optional<std::wstring> ReadString(const std::wstring& name) = 0;
};

class IRegistry {
public:
    virtual ~IRegistry() = default;
    // Opens a key under HKEY_LOCAL_MACHINE (32-bit view) with full access, creating it when it
    // is missing; null when that fails.
    virtual std::unique_ptr<IRegistryKey> CreateKey(const std::wstring& path) = 0;
    // Deletes a key under HKEY_LOCAL_MACHINE with all its subkeys; false when that fails.
    virtual bool DeleteKeyTree(const std::wstring& path) = 0;
};

// Top-level windows of other programs, and sleeping.
class IWindows {
public:
    virtual ~IWindows() = default;
    // Handle of a top-level window with exactly this title, 0 when there is none.
    virtual std::uintptr_t FindWindowByTitle(const std::wstring& title) = 0;
    virtual void PostMessageTo(std::uintptr_t window, unsigned message) = 0;
    virtual void Sleep(unsigned milliseconds) = 0;
};

// Processes: starting one, and this process's environment.
class IProcessStarter {
public:
    virtual ~IProcessStarter() = default;
    // Starts a process from a command line in a folder (empty: inherit); false on failure.
    virtual bool StartProcess(const std::wstring& commandLine, const std::wstring& folder) = 0;
    // Runs a command line (as the system's command line parsing takes it) and waits for the
    // process to end; its exit code, or nothing when it cannot be started.
    virtual std::optional<std::uint32_t> RunAndWait(const std::wstring& commandLine) = 0;
    // Replaces each %NAME% of a defined environment variable by its value, as
    // ExpandEnvironmentStringsW does; other text, undefined names included, stays as it is.
    virtual std::wstring ExpandEnvironment(const std::wstring& text) = 0;
    // The SID of this process's user when it runs with an administrator's full token
    // (elevated, TokenElevation); nullopt when it does not.
    virtual std::optional<std::wstring> ElevatedUser() = 0;
};

// The lock of one program folder, which the start programs of the desk share. Only an
// account that may write the folder can hold it (it is a file in the folder); the others can
// only see that it is held.
class IProcessLock {
public:
    enum class State {
        Held,    // this process holds it (also when a holder died before)
        Busy,    // another start program holds it
        Refused, // nobody holds it, and this account may not (or the folder is missing)
    };
    virtual ~IProcessLock() = default; // releases the lock when held
    // Takes the lock, waiting at most waitMs while another start program holds it.
    virtual State Acquire(unsigned waitMs) = 0;
};

// The name of the lock file in the program folder.
inline constexpr std::wstring_view FolderLockName = L"ZEM_Start.lock";

class IProcessLocks {
public:
    virtual ~IProcessLocks() = default;
    // The lock of the program folder at this path; nothing is tried before Acquire.
    virtual std::unique_ptr<IProcessLock> Open(const std::wstring& folder) = 0;
};

class IDebugOutput {
public:
    virtual ~IDebugOutput() = default;
    // One trace line, unchanged, to the system's debug-output channel.
    virtual void Output(const std::wstring& line) = 0;
};

class IClock {
public:
    virtual ~IClock() = default;
    virtual TDateTime Now() = 0;
    // The user locale's decimal and time separators.
    virtual wchar_t DecimalSeparator() = 0;
    virtual wchar_t TimeSeparator() = 0;
};

// The administrator's log file, shared by every start program of the desk.
class ILogFile {
public:
    virtual ~ILogFile() = default;
    // Appends the bytes in one write at the file's current end; false on failure.
    virtual bool Append(const std::string& bytes) = 0;
};

class ILogFiles {
public:
    virtual ~ILogFiles() = default;
    // Size of the file in bytes; -1 when it does not exist or cannot be read.
    virtual std::int64_t LogSize(const std::wstring& path) = 0;
    // Opens the file for appending (FILE_APPEND_DATA), creating it when missing; other
    // processes may read, append, rename and delete it meanwhile. Null on failure.
    virtual std::unique_ptr<ILogFile> OpenLog(const std::wstring& path) = 0;
    // Renames, replacing an existing target; false on failure.
    virtual bool RenameLog(const std::wstring& from, const std::wstring& to) = 0;
    // The log's own short lock, which a rotation holds: the file beside it with ".lock"
    // appended, as IProcessLock describes.
    virtual std::unique_ptr<IProcessLock> LockLog(const std::wstring& path) = 0;
    // Creates the folder with all missing parents; false when that fails.
    virtual bool CreateLogFolder(const std::wstring& path) = 0;
};

// SHA-256 of data handed over in pieces.
class ISha256 {
public:
    virtual ~ISha256() = default;
    virtual void Update(const void* data, std::size_t n) = 0;
    // The digest of everything handed over; the object is spent afterwards.
    virtual std::array<std::uint8_t, 32> Finish() = 0;
};

// The system's cryptography: hashing, and checking ECDSA P-256 signatures.
class ICrypto {
public:
    virtual ~ICrypto() = default;
    virtual std::unique_ptr<ISha256> NewSha256() = 0;
    // True when signature (DER ECDSA-Sig-Value) is a valid ECDSA P-256 / SHA-256 signature of
    // message under publicKey (DER SubjectPublicKeyInfo). A key or signature that cannot be
    // parsed, or a key of another kind or curve, is simply false.
    virtual bool VerifyP256(std::string_view publicKey, std::string_view message,
                            std::string_view signature) = 0;
};

// One trace line to the program's debug channel (the session object's SendDebugStr).
using TraceLine = std::function<void(const std::wstring& line)>;

struct Platform {
    IFileSystem& files;
    IRegistry& registry;
    IWindows& windows;
    IProcessStarter& processes;
    IDebugOutput& debug;
    IClock& clock;
    IProcessLocks& locks;
    ICrypto& crypto;
};

} // namespace zem
