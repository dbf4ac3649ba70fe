#include "platform/win32/win.h"

#include "platform/win32/Handle.h"
#include "platform/win32/Win32LogFiles.h"
#include "platform/win32/Win32Platform.h"

#include <knownfolders.h>
#include <shlobj.h>

namespace zem::win {

namespace {

class Win32LogFile : public ILogFile {
public:
    explicit Win32LogFile(HANDLE h) : handle(h) {}
    bool Append(const std::string& bytes) override {
        // With FILE_APPEND_DATA alone every write lands whole at the end of the file, also
        // when another process appends at the same time.
        DWORD written = 0;
        return WriteFile(handle.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                         nullptr) &&
               written == bytes.size();
    }

private:
    ScopedKernelHandle handle;
};

} // namespace

std::int64_t Win32LogFiles::LogSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return -1;
    return (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::unique_ptr<ILogFile> Win32LogFiles::OpenLog(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    return std::make_unique<Win32LogFile>(h);
}

bool Win32LogFiles::RenameLog(const std::wstring& from, const std::wstring& to) {
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

std::unique_ptr<IProcessLock> Win32LogFiles::LockLog(const std::wstring& path) {
    return OpenLockFile(path + L".lock");
}

bool Win32LogFiles::CreateLogFolder(const std::wstring& path) {
    return Win32FileSystem().ForceDirectories(path);
}

std::wstring DefaultLogPath() {
    PWSTR folder = nullptr;
    std::wstring path;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder)) && folder)
        path = folder;
    CoTaskMemFree(folder);
    if (path.empty())
        return path;
    if (path.back() != L'\\')
        path += L'\\';
    return path + L"ZEM\\ZEM_Start.log";
}

} // namespace zem::win
