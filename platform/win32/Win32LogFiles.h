#pragma once
// The administrator's log file on Win32: opened for appending only, shared with other start
// programs, one WriteFile per line.
#include "platform/Platform.h"

namespace zem::win {

class Win32LogFiles : public ILogFiles {
public:
    std::int64_t LogSize(const std::wstring& path) override;
    std::unique_ptr<ILogFile> OpenLog(const std::wstring& path) override;
    bool RenameLog(const std::wstring& from, const std::wstring& to) override;
    std::unique_ptr<IProcessLock> LockLog(const std::wstring& path) override;
    bool CreateLogFolder(const std::wstring& path) override;
};

// %LOCALAPPDATA%\ZEM\ZEM_Start.log of the signed-in user; "" when the system names no such
// folder.
std::wstring DefaultLogPath();

} // namespace zem::win
