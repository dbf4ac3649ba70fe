#pragma once
// The start program's whole run natively, on real files below a folder, against a real
// database session; doubles for the registry, other windows, processes, trace, clock and
// the window. For the integration tests and the benchmarks.
#include "app/DeskReport.h"
#include "app/StartWindow.h"
#include "platform/posix/PosixCrypto.h"
#include "platform/posix/PosixFileSystem.h"
#include "tests/support/Doubles.h"
#include "util/PathText.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

namespace zem::test {

// A real file's bytes (empty when it is missing), and a file written with its folders.
inline Bytes ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::filesystem::path& p, const Bytes& content) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()),
               static_cast<std::streamsize>(content.size()));
}

struct NativeRun {
    explicit NativeRun(std::filesystem::path folder) : root(std::move(folder)) {}

    // root/ZEM_Start.exe in the Windows form: the run removes '/' from paths.
    std::wstring ProgramPath() const {
        std::wstring p = FromUtf8(root.string()) + L"\\ZEM_Start.exe";
        std::replace(p.begin(), p.end(), L'/', L'\\');
        return p;
    }
    // Runs the program with the arguments; the view's hooks stay as they were set.
    void Run(std::vector<std::wstring> args, SessionFactory createSession) {
        args.insert(args.begin(), ProgramPath());
        CommandLine commandLine(args);
        boxes = RecordingBoxes{};
        debug = RecordingDebug{};
        TfrmMainUpdate window(commandLine, platform, view, boxes, std::move(createSession));
        window.FlushThreads = flushThreads;
        RunStartWindow(window, view);
        if (report)
            ReportRun(window, files, *report, sender);
    }

    std::filesystem::path root;
    // When set, the run ends with the desk's report, sent as the program sends it.
    std::optional<DeskIdentity> report;
    DeskReportSender sender = SendDeskReport;
    unsigned flushThreads = DefaultFlushThreads;
    PosixFileSystem files;
    FakeRegistry registry;
    FakeWindows windows;
    FakeProcessStarter processes;
    RecordingDebug debug;
    FakeClock clock;
    PosixProcessLocks locks;
    PosixCrypto crypto;
    Platform platform{files, registry, windows, processes, debug, clock, locks, crypto};
    FakeView view;
    RecordingBoxes boxes;
};

} // namespace zem::test
