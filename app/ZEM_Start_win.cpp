// Program entry: the application object's part on Win32. Sets up COM and the common
// controls, creates the start window, runs the creation handler, shows the window and
// runs the message loop until the program counts as terminated.
#include "platform/win32/win.h"

#include "app/DeskReport_win.h"
#include "app/StartWindow.h"
#include "db/OdbcSession.h"
#include "platform/win32/Win32LogFiles.h"
#include "platform/win32/Win32Platform.h"
#include "ui/MessageBoxes.h"
#include "app/StartWindow_win.h"
#include "util/Errors.h"
#include "util/PathText.h"

#include <commctrl.h>
#include <objbase.h>

using namespace zem;

static std::vector<std::wstring> ProgramParameters() {
    std::vector<std::wstring> params = SplitCommandLine(GetCommandLineW());
    // Parameter 0 is the program's own full path, whatever the caller wrote.
    wchar_t path[32768];
    DWORD n = GetModuleFileNameW(nullptr, path, 32768);
    std::wstring self(path, n);
    if (params.empty())
        params.push_back(self);
    else
        params[0] = self;
    return params;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    // The administrator's log: its first line now, its file once the settings file is read.
    const ULONGLONG startTicks = GetTickCount64();
    win::Win32LogFiles logFiles;
    win::Win32Clock logClock;
    AdminLog log(logFiles, logClock, GetCurrentProcessId(), win::DefaultLogPath());
    log.Begin(FromUtf8(ZEM_VERSION), GetCommandLineW());
    // Nobody sees or confirms a box without an interactive desktop (a service, a task run
    // as SYSTEM) or under /QUIET: messages then go to the trace and the log only.
    bool quiet = !win::InteractiveDesktop();
    // The one boundary of the entry: what escapes the window's own handlers (the window
    // cannot be made, say) is reported and ends the program.
    std::wstring failure;
    try {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS};
        InitCommonControlsEx(&icc);

        CommandLine commandLine(ProgramParameters());
        win::Win32FileSystem files;
        win::Win32Registry registry;
        win::Win32Windows windows;
        win::Win32ProcessStarter processes;
        win::Win32DebugOutput debug;
        win::Win32Clock clock;
        win::Win32ProcessLocks locks;
        win::Win32Crypto crypto;
        Platform platform{files, registry, windows, processes, debug, clock, locks, crypto};

        if (quiet || commandLine.HasSwitch(L"QUIET")) {
            log.Trace(quiet ? L"No interactive desktop: messages go to the log"
                            : L"/QUIET: messages go to the log");
            quiet = true;
        }
        QuietMessageBoxes quietBoxes(debug);
        Win32StartWindow view(instance);
        IMessageBoxes& boxes = quiet ? static_cast<IMessageBoxes&>(quietBoxes) : view;
        TfrmMainUpdate frmMainUpdate(commandLine, platform, view, boxes, CreateOdbcSession);
        frmMainUpdate.AttachLog(log);
        view.Attach(frmMainUpdate);
        view.Create();
        frmMainUpdate.Create();
        view.Show();
        frmMainUpdate.FormShow();
        view.RunMessageLoop();
        // The application runs already: the report costs the user no time.
        view.Hide();
        bool reportHung = false;
        ReportRun(frmMainUpdate, files,
                  ThisDesk(FromUtf8(ZEM_VERSION),
                           static_cast<std::int64_t>(GetTickCount64() - startTicks)),
                  [&](TOracleSession& session, const DeskReport& report) {
                      return SendDeskReportBounded(session, report, reportHung);
                  });
        const RunFacts facts = frmMainUpdate.Facts();
        log.End(RunEndText(facts));
        const UINT exitCode = static_cast<UINT>(
            facts.uninstall ? facts.uninstallExitCode : static_cast<int>(RunExitCode(facts)));
        // A report thread still waiting inside the driver must not keep the process (nor
        // hold a lock that the driver's unloading would wait for).
        if (reportHung)
            TerminateProcess(GetCurrentProcess(), exitCode);
        // The session and the window end with the process; nothing is released before.
        ExitProcess(exitCode);
    } catch (const Exception& e) {
        failure = ErrorReportText(e.Message());
    } catch (const std::exception& e) {
        failure = ErrorReportText(FromUtf8(e.what()));
    }
    log.Message(failure);
    log.End(RunEndText(L"error", ExitCode::NotStartable));
    if (quiet)
        OutputDebugStringW((L"MESSAGE: " + OneLine(failure)).c_str());
    else
        MessageBoxW(nullptr, failure.c_str(), ApplicationTitle,
                    MB_OK | MB_ICONERROR | MB_TASKMODAL);
    ExitProcess(static_cast<UINT>(ExitCode::NotStartable));
}
