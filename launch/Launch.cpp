#include "launch/Launch.h"

#include "util/PathText.h"

#include <cwchar>

namespace zem {

std::wstring FilterPassedParam(const std::wstring& param) {
    std::wstring upper = UpperCaseLocale(param);
    if (upper.find(L"/INIFILE:") != std::wstring::npos ||
        upper.find(L"/START_PATH:") != std::wstring::npos)
        return std::wstring();
    // The start program's own switch for unattended runs.
    if (upper == L"/QUIET" || upper == L"-QUIET")
        return std::wstring();
    return param;
}

std::wstring ProcessCommandLine(const std::wstring& fileName, const std::wstring& parameters) {
    return L"\"" + fileName + L"\" " + TrimRight(parameters);
}

std::wstring ProcessFolder(const std::wstring& fileName, const std::wstring& folder) {
    std::wstring result = folder.empty() ? ExtractFilePath(fileName) : folder;
    if (!result.empty() && result.back() == L'\\')
        result.pop_back();
    return result;
}

bool RunProgram(IProcessStarter& starter, const std::wstring& fileName,
                const std::wstring& parameters, const std::wstring& folder) {
    return starter.StartProcess(ProcessCommandLine(fileName, parameters),
                                ProcessFolder(fileName, folder));
}

std::wstring ChooseProgram(IFileSystem& files, const std::wstring& folder, bool touchCompanion) {
    if (touchCompanion)
        return L"Lumet_Touch.exe";
    return files.FileExists(folder + L"\\ZEM.EXE") ? L"ZEM.exe" : L"Velkor.exe";
}

bool DoStartLaunch(const LaunchInput& input, Platform& platform, IStartWindowView& view,
                   const TraceLine& SendDebugStr, std::wstring& EXE) {
    std::wstring folder = input.programFolder;
    StripSlashes(folder);
    const std::wstring p1 = FilterPassedParam(input.param1);
    const std::wstring p2 = FilterPassedParam(input.param2);
    EXE = folder + L"\\" + EXE + L" " + p1 + L" " + p2;
    SendDebugStr(L"CreateProcess    " + EXE);

    platform.files.SetCurrentDir(folder + L"\\");
    view.SetProgress(100);

    const std::wstring program = ChooseProgram(platform.files, folder, input.touchCompanion);
    const bool started =
        RunProgram(platform.processes, program, p1 + L" " + p2 + L" " + input.databaseArgs, folder);
    view.PostToSelf(WM_DOFINISH);
    return started;
}

} // namespace zem
