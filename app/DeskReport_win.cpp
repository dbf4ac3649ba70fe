/*
 * Reads the desk's names from Win32 and runs the report's call on a thread of its own, so that the
 * caller waits only a bounded time. The call's data live in one shared object held by both the
 * thread and the caller, so the object stays alive for whichever of them finishes last.
 */
#include "app/DeskReport_win.h"

#include "db/OdbcSession.h"
#include "platform/win32/Handle.h"

#include <lmcons.h>

#include <memory>

namespace zem {

DeskIdentity ThisDesk(const std::wstring& version, std::int64_t durationMs) {
    DeskIdentity desk;
    wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
    // On success n is the length without the terminating zero.
    if (GetComputerNameW(computer, &n))
        desk.computer.assign(computer, n);
    wchar_t user[UNLEN + 1];
    n = UNLEN + 1;
    if (GetUserNameW(user, &n) && n > 0)
        desk.user.assign(user, n - 1); // n counts the terminating zero
    desk.version = version;
    desk.durationMs = durationMs;
    return desk;
}

namespace {

// Shared by the caller and the thread: whichever ends last frees it.
struct Call {
    TOracleSession* session;
    DeskReport report;
    std::wstring failure;
};

// Copies the shared pointer it was handed, then frees the heap holder, so the thread keeps a share
// of its own.
DWORD WINAPI RunCall(void* parameter) {
    std::shared_ptr<Call> call(*static_cast<std::shared_ptr<Call>*>(parameter));
    delete static_cast<std::shared_ptr<Call>*>(parameter);
    call->failure = SendDeskReport(*call->session, call->report);
    return 0;
}

} // namespace

std::wstring SendDeskReportBounded(TOracleSession& session, const DeskReport& report, bool& hung) {
    hung = false;
    SetOdbcQueryTimeout(session, ReportTimeoutSeconds);
    auto call = std::make_shared<Call>(Call{&session, report, std::wstring()});
    // The thread deletes this holder; only when the thread cannot be created does this function
    // delete it.
    auto* handOver = new std::shared_ptr<Call>(call);
    win::ScopedKernelHandle thread(CreateThread(nullptr, 0, RunCall, handOver, 0, nullptr));
    if (!thread) {
        delete handOver;
        return L"no thread for the call (" + win::SystemMessage(GetLastError()) + L")";
    }
    // With the defaults this waits 5500 ms, half a second longer than the statement's own timeout.
    if (WaitForSingleObject(thread.Get(), ReportTimeoutSeconds * 1000 + 500) != WAIT_OBJECT_0) {
        hung = true;
        return L"no answer from the database within " + std::to_wstring(ReportTimeoutSeconds) +
               L" s";
    }
    return call->failure;
}

} // namespace zem
