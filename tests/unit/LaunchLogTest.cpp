// A start of the application that fails names, in the log, the files the program looked for.
#include "tests/support/World.h"

#include <gtest/gtest.h>

using namespace zem;
using namespace zem::test;

TEST(LaunchLog, AFailedStartNamesTheFilesLookedFor) {
    World w;
    AdminLog log(w.files, w.clock, 7, L"C:\\Logs\\ZEM_Start.log");
    w.log = &log;
    w.files.AddFolder(World::DefaultFolder);
    w.processes.fail = true;
    w.Run();
    log.End(L"end");
    const std::string text = w.files.LogText(L"C:\\Logs\\ZEM_Start.log");
    EXPECT_NE(text.find("The application cannot be started: looked for "
                        "C:\\Apps\\ZEM_JPX_EXE\\ZEM.exe and C:\\Apps\\ZEM_JPX_EXE\\Velkor.exe"),
              std::string::npos)
        << text;
}
