; Installer of the ZEM start program for one database alias, per machine.
;
; Built by tools/make-installer.sh, which passes:
;   TARGET   x86-unicode (the shipping installer) or amd64-unicode (the Wine tests)
;   PROGRAM  the ZEM_Start.exe to pack
;   REMOVER  the zem_remove_user_folders.exe the uninstaller runs
;   VERSION  x.y.z from the CMake project
;   OUTFILE  the installer to write
;   SIGN     optional: a command that signs the file named by %1 (installer and uninstaller)
;
; Command line: /S silent; /ALIAS=<alias> (required with /S, asked for on a page otherwise);
; /INI=<file> copied beside the program as ZEM_Start.INI; /D=<folder> (last) the install
; folder. Exit code 0 on success, 2 on a refused command line or a failed installation, with
; one line on why on standard error and in %ProgramData%\ZEM\ZEM_Setup.log, the installers'
; log, which only administrators may read and write.
;
; What an installation is, for alias A in folder F:
;   F\ZEM_Start.exe, F\ZEM_Start.INI (from /INI), F\uninstall.exe. F, and every parent
;   folder this installer creates, is owned by Administrators, inherits nothing, and gives
;   Full control to Administrators and SYSTEM and Read & execute to Users: nothing there is
;   writable for a standard user. The entry Zemora@A in the 32-bit view of HKLM's uninstall
;   list, and the all-users Start-menu shortcut "ZEM (A)", which starts
;   "F\ZEM_Start.exe" @A "/START_PATH:%LOCALAPPDATA%\ZEM\A": each Windows user's application
;   lives in their own profile, where no other user may write (the start program expands the
;   variable itself; shortcuts do not reliably do so).
; An existing folder on the way to F that is a link or belongs to anyone but the
; administrators is refused, and so is an alias that the MSI package installed.
; The uninstaller removes all of that and <profile>\AppData\Local\ZEM\A of every profile
; itself (those with zem_remove_user_folders.exe, packed inside), without the start program or
; its database, and never enters a link it meets. zem_remove_user_folders.exe also removes the
; program folders F\A_*_EXE of earlier versions, and prepares the log.

Target ${TARGET}
!include FileFunc.nsh
!include LogicLib.nsh
!include nsDialogs.nsh
!include x64.nsh

!define PRODUCT "ZEM"
!define PUBLISHER "Zemora Software GmbH"
!define UNINSTALL_ROOT "SOFTWARE\Microsoft\Windows\CurrentVersion\uninstall"
!define ENTRY_PREFIX "Zemora@"
!define UNINSTALLER "uninstall.exe"
; Well-known SIDs: the names differ by Windows language, the SIDs do not.
!define SID_ADMINS "*S-1-5-32-544"
!define SID_SYSTEM "*S-1-5-18"
!define SID_USERS "*S-1-5-32-545"
; Characters of a database alias: a TNS alias or an ODBC data source name. Nothing that a
; folder name, a registry key name, a shortcut name or the command line would take apart.
!define ALIAS_CHARS "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-"
!define ALIAS_FIRST "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
!define ALIAS_MAX 64
; Owners an existing folder on the way to the install folder may have besides the installing
; user: Administrators, SYSTEM and TrustedInstaller. Anyone who owns a folder may change its
; rights, so any other owner could later swap what an administrator runs.
!define TRUSTED_OWNERS "|S-1-5-32-544|S-1-5-18|S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464|"
; The rights icacls sets, as a security descriptor for the folders the installer creates:
; owner Administrators, protected from inheritance, Full control for Administrators and
; SYSTEM, Read & execute for Users.
!define FOLDER_SDDL "O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)"
!define ATTR_DIRECTORY 0x10
!define ATTR_REPARSE_POINT 0x400

Name "${PRODUCT}"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
; Empty, so that .onInit can tell whether /D= was given.
InstallDir ""
ShowInstDetails show
ShowUninstDetails show
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

; Unpacked in .onInit: first in the solid block.
ReserveFile "${REMOVER}"

!ifdef SIGN
!finalize '${SIGN}'
!uninstfinalize '${SIGN}'
!endif

Var Alias
Var IniFile
Var GivenDir       ; the /D= value as written, or empty
Var ExistingDir    ; InstallLocation of this alias's entry, or empty
Var NewInstall     ; 1 when this run created the installation
Var Writing        ; 1 once the install folder has passed its last check: what follows is ours
Var TopCreated     ; the uppermost folder this run created (the install folder or a parent)
Var UserSid        ; the installing user, as S-1-...
Var Failures       ; items of the installation that could not be removed
Var Stayed         ; runs of the remover that left something of a user's or an old folder
Var LogFile        ; the installers' log, once ready, or empty
Var Links          ; set by un.OpenItem
Var Reason         ; why the installation failed
Var AliasField
Var IniField
Var BrowseButton

Page custom AliasPage AliasPageLeave
Page directory DirectoryPre "" DirectoryLeave
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; ---- shared helpers -----------------------------------------------------------------------

; Writes "ZEM_Setup: <text>" as one line on standard error (when there is one, as under a
; deployment tool that captures it) and appends it to the installers' log, once PrepareTool
; made that ready: opened without following a link, and only when it exists.
!macro ReportLine un
Function ${un}ReportLine
    Exch $R9
    Push $R8
    Push $R7
    Push $R6
    StrCpy $R8 "ZEM_Setup: $R9$\r$\n"
    StrLen $R7 $R8
    System::Call 'kernel32::GetStdHandle(i -12) p .R6'
    ${If} $R6 P<> 0
    ${AndIf} $R6 P<> -1
        System::Call 'kernel32::WriteFile(p R6, m R8, i R7, *i .R7, p 0)'
    ${EndIf}
    ${If} $LogFile != ""
        ; FILE_APPEND_DATA, share read, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT
        System::Call 'kernel32::CreateFileW(w "$LogFile", i 4, i 1, p 0, i 3, i 0x00200000, p 0) p .R6'
        ${If} $R6 P<> -1
            StrLen $R7 $R8
            System::Call 'kernel32::WriteFile(p R6, m R8, i R7, *i .R7, p 0)'
            System::Call 'kernel32::CloseHandle(p R6)'
        ${EndIf}
    ${EndIf}
    Pop $R6
    Pop $R7
    Pop $R8
    Pop $R9
FunctionEnd
!macroend
!insertmacro ReportLine ""
!insertmacro ReportLine "un."

; Unpacks zem_remove_user_folders.exe into the plug-in folder and has it prepare the
; installers' log, %ProgramData%\ZEM\ZEM_Setup.log: readable and writable for administrators
; only (as SYSTEM the temporary folder is one that users may write and read). Without it,
; lines go to standard error only.
!macro PrepareTool un
Function ${un}PrepareTool
    InitPluginsDir
    File "/oname=$PLUGINSDIR\zem_remove_user_folders.exe" "${REMOVER}"
    StrCpy $LogFile ""
    nsExec::ExecToStack '"$PLUGINSDIR\zem_remove_user_folders.exe" --prepare-log'
    Pop $0
    Pop $1
    ${If} $0 == 0
        StrCpy $LogFile "$APPDATA\${PRODUCT}\ZEM_Setup.log"
    ${Else}
        Push "no log file ($0): $1"
        Call ${un}ReportLine
    ${EndIf}
FunctionEnd
!macroend
!insertmacro PrepareTool ""
!insertmacro PrepareTool "un."

; Runs zem_remove_user_folders.exe with the arguments on the stack and reports its lines;
; sets $R0 to its exit code (0 all removed, 1 something stayed, each item in a line).
!macro RunRemover un
Function ${un}RunRemover
    Exch $R1
    Push $1
    Push $2
    Push $3
    Delete "$PLUGINSDIR\removed.txt"
    nsExec::Exec '"$PLUGINSDIR\zem_remove_user_folders.exe" --out "$PLUGINSDIR\removed.txt" $R1'
    Pop $R0
    ClearErrors
    FileOpen $1 "$PLUGINSDIR\removed.txt" r
    ${IfNot} ${Errors}
        ${Do}
            ClearErrors
            FileReadUTF16LE $1 $2
            ${If} ${Errors}
                ${Break}
            ${EndIf}
            ${Do}
                StrCpy $3 $2 1 -1
                ${If} $3 != "$\r"
                ${AndIf} $3 != "$\n"
                    ${Break}
                ${EndIf}
                StrCpy $2 $2 -1
            ${Loop}
            StrCpy $3 $2 25
            ${If} $3 == "zem_remove_user_folders: "
                StrCpy $2 $2 "" 25
            ${EndIf}
            ${If} $2 != ""
                Push $2
                Call ${un}ReportLine
            ${EndIf}
        ${Loop}
        FileClose $1
    ${EndIf}
    ${If} $R0 != 0
    ${AndIf} $R0 != 1
        Push "zem_remove_user_folders $R1 ended with $R0"
        Call ${un}ReportLine
    ${EndIf}
    Pop $3
    Pop $2
    Pop $1
    Pop $R1
FunctionEnd
!macroend
!insertmacro RunRemover ""
!insertmacro RunRemover "un."

; Ends the run with exit code 2 and the reason given on the stack: a line (see ReportLine),
; and a message box unless silent.
!macro Refuse un
Function ${un}Refuse
    Exch $R9
    Push $R9
    Call ${un}ReportLine
    MessageBox MB_OK|MB_ICONSTOP "$R9" /SD IDOK
    SetErrorLevel 2
    Quit
FunctionEnd
!macroend
!insertmacro Refuse ""
!insertmacro Refuse "un."

; Sets $R0 to the InstallLocation of the entry of the alias on the stack, or empty.
Function EntryLocation
    Exch $R1
    ClearErrors
    ReadRegStr $R0 HKLM "${UNINSTALL_ROOT}\${ENTRY_PREFIX}$R1" "InstallLocation"
    Pop $R1
FunctionEnd

; Sets $R0 to the alias whose entry names the folder on the stack as its InstallLocation,
; or empty. Aliases are compared without regard to case, like registry key names.
!macro AliasOfFolder un
Function ${un}AliasOfFolder
    Exch $R1
    Push $R2
    Push $R3
    Push $R4
    StrCpy $R0 ""
    StrCpy $R2 0
    ${Do}
        EnumRegKey $R3 HKLM "${UNINSTALL_ROOT}" $R2
        ${If} $R3 == ""
            ${Break}
        ${EndIf}
        IntOp $R2 $R2 + 1
        StrCpy $R4 $R3 7
        ${If} $R4 == "${ENTRY_PREFIX}"
            ReadRegStr $R4 HKLM "${UNINSTALL_ROOT}\$R3" "InstallLocation"
            ${If} $R4 != ""
            ${AndIf} $R4 == $R1
                StrCpy $R0 $R3 "" 7
                ${Break}
            ${EndIf}
        ${EndIf}
    ${Loop}
    Pop $R4
    Pop $R3
    Pop $R2
    Pop $R1
FunctionEnd
!macroend
!insertmacro AliasOfFolder ""
!insertmacro AliasOfFolder "un."

; Sets $R0 to the alias of an installation whose folder contains the folder on the stack
; (lies above it), or empty: that alias's removal would delete it.
Function InstallationAbove
    Exch $R1
    Push $R2
    Push $R3
    Push $R4
    Push $R5
    StrCpy $R0 ""
    StrCpy $R2 0
    ${Do}
        EnumRegKey $R3 HKLM "${UNINSTALL_ROOT}" $R2
        ${If} $R3 == ""
            ${Break}
        ${EndIf}
        IntOp $R2 $R2 + 1
        StrCpy $R4 $R3 7
        ${If} $R4 == "${ENTRY_PREFIX}"
            ReadRegStr $R4 HKLM "${UNINSTALL_ROOT}\$R3" "InstallLocation"
            StrLen $R5 $R4
            ${If} $R5 > 0
                StrCpy $R5 $R1 $R5
                ${If} $R5 == $R4
                    StrLen $R5 $R4
                    StrCpy $R5 $R1 1 $R5
                    ${If} $R5 == "\"
                        StrCpy $R0 $R3 "" 7
                        ${Break}
                    ${EndIf}
                ${EndIf}
            ${EndIf}
        ${EndIf}
    ${Loop}
    Pop $R5
    Pop $R4
    Pop $R3
    Pop $R2
    Pop $R1
FunctionEnd

; Sets $R0 to 1 when the entry of the alias on the stack belongs to the MSI package (its
; UninstallString runs msiexec, in any case), else 0.
!macro EntryOfMsi un
Function ${un}EntryOfMsi
    Exch $R1
    Push $R2
    StrCpy $R0 0
    ClearErrors
    ReadRegStr $R2 HKLM "${UNINSTALL_ROOT}\${ENTRY_PREFIX}$R1" "UninstallString"
    System::Call 'shlwapi::StrStrIW(w R2, w "msiexec") p .R2'
    ${If} $R2 P<> 0
        StrCpy $R0 1
    ${EndIf}
    Pop $R2
    Pop $R1
FunctionEnd
!macroend
!insertmacro EntryOfMsi ""
!insertmacro EntryOfMsi "un."

; Opens the file or folder on the stack itself, never what a link points to, and so that
; nobody can rename or delete it while the handle is open (the handle reads data, so the
; sharing rules apply to it). Sets $R0 to the handle, or 0 when it is missing or cannot be
; opened, $R1 to its attributes, or -1 when it is missing, and $Links to its number of names
; (hard links), or 0 when unknown.
; $R1 has the reparse-point bit when either the path or the handle shows one (Wine shows a
; symlink only in the path's attributes).
Function un.OpenItem
    Exch $R2
    Push $R3
    StrCpy $R0 0
    StrCpy $Links 0
    System::Call 'kernel32::GetFileAttributesW(w R2) i .R1'
    ${If} $R1 <> -1
        ; FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES; share read and write but not delete;
        ; OPEN_EXISTING; FILE_FLAG_BACKUP_SEMANTICS (folders) | FILE_FLAG_OPEN_REPARSE_POINT.
        System::Call 'kernel32::CreateFileW(w R2, i 0x81, i 3, p 0, i 3, i 0x02200000, p 0) p .R0'
        ${If} $R0 P= -1
            StrCpy $R0 0
        ${Else}
            ; BY_HANDLE_FILE_INFORMATION: the attributes first, the number of links at 40.
            System::Alloc 64
            Pop $R3
            System::Call 'kernel32::GetFileInformationByHandle(p R0, p R3) i .R2'
            ${If} $R2 <> 0
                System::Call '*$R3(i .R2, i, i, i, i, i, i, i, i, i, i .s)'
                Pop $Links
                IntOp $R1 $R1 | $R2
            ${EndIf}
            System::Free $R3
        ${EndIf}
    ${EndIf}
    Pop $R3
    Pop $R2
FunctionEnd

; Writes "could not remove <path>: <why>" for the path and reason on the stack (the reason on
; top) and counts a failure.
Function un.RemoveFailed
    Exch $R1
    Exch
    Exch $R2
    Push "could not remove $R2: $R1"
    Call un.ReportLine
    IntOp $Failures $Failures + 1
    Pop $R2
    Pop $R1
FunctionEnd

; Removes the file or link on the stack (in folders only administrators may write). A link
; (junction, symbolic link, mount point) is removed as a link, so nothing it points to is
; touched. A read-only file loses its attribute first, unless it has further hard links,
; whose attribute that is too. What stays is reported and counted in $Failures.
Function un.RemoveFileOrLink
    Exch $R5
    Push $R0
    Push $R1
    Push $R2
    Push $R3
    Push $R4
    Push $R6
    Push $R5
    Call un.OpenItem
    ${If} $R0 P<> 0
        System::Call 'kernel32::CloseHandle(p R0)'
    ${EndIf}
    IntOp $R2 $R1 & ${ATTR_REPARSE_POINT}
    IntOp $R3 $R1 & ${ATTR_DIRECTORY}
    ${If} $R1 <> -1
        ; RemoveDirectory and DeleteFile remove a link itself, not its target.
        ${If} $R3 <> 0
            System::Call 'kernel32::RemoveDirectoryW(w R5) i .R4 ?e'
        ${Else}
            ${If} $R2 = 0
            ${AndIf} $Links = 1
                System::Call 'kernel32::SetFileAttributesW(w R5, i 0x80)'
            ${EndIf}
            System::Call 'kernel32::DeleteFileW(w R5) i .R4 ?e'
        ${EndIf}
        Pop $R6
        ${If} $R4 = 0
            Push $R5
            Push "error $R6"
            Call un.RemoveFailed
        ${EndIf}
    ${EndIf}
    Pop $R6
    Pop $R4
    Pop $R3
    Pop $R2
    Pop $R1
    Pop $R0
    Pop $R5
FunctionEnd

; ---- installer: command line and checks ---------------------------------------------------

; Reads /ALIAS=, /INI= and /D= from the process's own command line (NSIS itself strips /D=
; from $CMDLINE, drops a value it does not like and ignores "/D=..." in quotes). Refuses
; unknown options.
Function ReadCommandLine
    System::Call 'kernel32::GetCommandLineW() w .r0'
    ; /D= takes the rest of the line, blanks included.
    StrCpy $GivenDir ""
    StrLen $1 $0
    StrCpy $2 0
    ${DoWhile} $2 < $1
        StrCpy $3 $0 4 $2
        ${If} $3 S== " /D="
            IntOp $4 $2 + 4
            StrCpy $GivenDir $0 "" $4
            StrCpy $0 $0 $2
            ${Break}
        ${EndIf}
        IntOp $2 $2 + 1
    ${Loop}
    ; The rest, split the way every Windows program splits its command line.
    System::Call 'shell32::CommandLineToArgvW(w r0, *i .r1) p .r2'
    ${If} $2 P= 0
        Push "cannot read the command line"
        Call Refuse
    ${EndIf}
    StrCpy $3 1
    ${DoWhile} $3 < $1
        IntOp $4 $3 * ${NSIS_PTR_SIZE}
        IntPtrOp $4 $2 + $4
        System::Call '*$4(p .r5)'
        System::Call '*$5(&w${NSIS_MAX_STRLEN} .r6)'
        StrCpy $7 $6 7
        StrCpy $8 $6 5
        StrCpy $9 $6 3
        ${If} $7 == "/ALIAS="
            StrCpy $Alias $6 "" 7
        ${ElseIf} $8 == "/INI="
            StrCpy $IniFile $6 "" 5
        ${ElseIf} $9 S== "/D="
            ; Given in quotes, which NSIS itself does not take.
            StrCpy $GivenDir $6 "" 3
        ${ElseIf} $6 S== "/S"
        ${OrIf} $6 S== "/NCRC"
        ${Else}
            System::Call 'kernel32::LocalFree(p r2)'
            Push "unknown option $6 (options: /S /ALIAS=<alias> /INI=<file> /D=<folder>)"
            Call Refuse
        ${EndIf}
        IntOp $3 $3 + 1
    ${Loop}
    System::Call 'kernel32::LocalFree(p r2)'
FunctionEnd

; Sets $R0 to why the alias cannot be used, or empty.
Function CheckAlias
    StrCpy $R0 ""
    StrLen $0 $Alias
    StrCpy $3 $Alias
    System::Call 'shlwapi::StrSpnW(w r3, w "${ALIAS_CHARS}") i .r1'
    System::Call 'shlwapi::StrSpnW(w r3, w "${ALIAS_FIRST}") i .r2'
    ${If} $0 = 0
        StrCpy $R0 "no database alias given: /ALIAS=<alias> is required"
    ${ElseIf} $0 > ${ALIAS_MAX}
        StrCpy $R0 "database alias longer than ${ALIAS_MAX} characters"
    ${ElseIf} $1 <> $0
    ${OrIf} $2 = 0
        StrCpy $R0 "bad database alias '$Alias': letters, digits, '_', '.' and '-' only, starting with a letter or digit"
    ${EndIf}
FunctionEnd

; Sets $R0 to why the settings file cannot be used, or empty; makes $IniFile a full path.
Function CheckIniFile
    StrCpy $R0 ""
    ${If} $IniFile != ""
        StrCpy $2 $IniFile
        System::Call 'kernel32::GetFullPathNameW(w r2, i ${NSIS_MAX_STRLEN}, w .r0, p 0) i .r1'
        ${If} $1 <> 0
            StrCpy $IniFile $0
        ${EndIf}
        ${If} ${FileExists} "$IniFile\*.*"
        ${OrIfNot} ${FileExists} "$IniFile"
            StrCpy $R0 "settings file not found: $IniFile"
        ${EndIf}
    ${EndIf}
FunctionEnd

; Decides $INSTDIR: the folder of an earlier installation of the alias (updated in place),
; else /D=, else the default. Sets $R0 to why that cannot be, or empty.
Function ChooseFolder
    ; The MSI package and this installer never share an alias: each removes only its own.
    Push $Alias
    Call EntryOfMsi
    ${If} $R0 = 1
        StrCpy $R0 "alias $Alias is installed from the MSI package; remove it there first"
        Return
    ${EndIf}
    StrCpy $R0 ""
    Push $Alias
    Call EntryLocation
    StrCpy $ExistingDir $R0
    StrCpy $R0 ""
    ${If} $ExistingDir != ""
        ${If} $GivenDir != ""
            Push $GivenDir
            Call NormalFolder
            ${If} $R1 != $ExistingDir
                StrCpy $R0 "alias $Alias is installed in $ExistingDir; install it there to update it, or remove it first"
                Return
            ${EndIf}
        ${EndIf}
        StrCpy $INSTDIR $ExistingDir
    ${ElseIf} $GivenDir != ""
        Push $GivenDir
        Call NormalFolder
        StrCpy $INSTDIR $R1
    ${Else}
        StrCpy $INSTDIR "$PROGRAMFILES32\${PRODUCT}\$Alias"
    ${EndIf}
FunctionEnd

; Sets $R1 to the folder on the stack without trailing backslashes.
Function NormalFolder
    Pop $R1
    ${Do}
        StrCpy $R2 $R1 1 -1
        ${If} $R2 != "\"
            ${Break}
        ${EndIf}
        StrCpy $R1 $R1 -1
    ${Loop}
FunctionEnd

; Sets $R0 to why $INSTDIR cannot take an installation, or empty: the checks of CheckPath,
; and for a new installation a local, absolute, non-root folder that is empty or missing and
; no other alias's.
Function CheckFolder
    ${If} $ExistingDir == ""
        Call CheckNewFolder
    ${Else}
        StrCpy $R0 ""
    ${EndIf}
    ${If} $R0 == ""
        Call CheckPath
    ${EndIf}
FunctionEnd

Function CheckNewFolder
    StrCpy $R0 ""
    StrCpy $0 $INSTDIR 1 1
    StrCpy $1 $INSTDIR 1 2
    StrLen $2 $INSTDIR
    ${If} $0 == ":"
    ${AndIf} $2 <= 3
        StrCpy $R0 "install folder must not be a drive's root: '$INSTDIR'"
        Return
    ${ElseIf} $0 != ":"
    ${OrIf} $1 != "\"
        StrCpy $R0 "install folder must be a full local path such as C:\Apps\ZEM: '$INSTDIR'"
        Return
    ${EndIf}
    Push $INSTDIR
    Call AliasOfFolder
    ${If} $R0 != ""
        StrCpy $R0 "install folder $INSTDIR belongs to alias $R0"
        Return
    ${EndIf}
    Push $INSTDIR
    Call InstallationAbove
    ${If} $R0 != ""
        StrCpy $R0 "install folder $INSTDIR lies inside the installation of alias $R0"
        Return
    ${EndIf}
    Call OwnFilesOnly
    ${If} $R1 = 0
        StrCpy $R0 "install folder is not empty: $INSTDIR"
    ${ElseIf} ${FileExists} "$INSTDIR"
    ${AndIfNot} ${FileExists} "$INSTDIR\*.*"
        StrCpy $R0 "install folder is a file: $INSTDIR"
    ${EndIf}
FunctionEnd

; Sets $R1 to 1 when $INSTDIR is missing, empty, or holds nothing but plain files named like
; those this installer writes (what an earlier removal of only the entry left), else 0.
Function OwnFilesOnly
    Push $0
    Push $1
    Push $2
    StrCpy $R1 1
    FindFirst $0 $1 "$INSTDIR\*"
    ${DoWhile} $1 != ""
        ${If} $1 != "."
        ${AndIf} $1 != ".."
            ${If} $1 != "ZEM_Start.exe"
            ${AndIf} $1 != "ZEM_Start.INI"
            ${AndIf} $1 != "${UNINSTALLER}"
                StrCpy $R1 0
                ${Break}
            ${EndIf}
            ; A folder or a link under such a name is not one of them.
            System::Call 'kernel32::GetFileAttributesW(w "$INSTDIR\$1") i .r2'
            IntOp $2 $2 & 0x410
            ${If} $2 <> 0
                StrCpy $R1 0
                ${Break}
            ${EndIf}
        ${EndIf}
        FindNext $0 $1
    ${Loop}
    FindClose $0
    Pop $2
    Pop $1
    Pop $0
FunctionEnd

; Sets $UserSid to the SID of the user this installer runs as.
Function ReadUserSid
    StrCpy $UserSid ""
    System::Call 'kernel32::GetCurrentProcess() p .r0'
    ; TOKEN_QUERY
    System::Call 'advapi32::OpenProcessToken(p r0, i 8, *p .r1) i .r2'
    ${If} $2 <> 0
        System::Alloc 1024
        Pop $3
        ; TokenUser: a TOKEN_USER, whose first member points to the SID.
        System::Call 'advapi32::GetTokenInformation(p r1, i 1, p r3, i 1024, *i .r4) i .r2'
        ${If} $2 <> 0
            System::Call '*$3(p .r4)'
            System::Call 'advapi32::ConvertSidToStringSidW(p r4, *p .r5) i .r2'
            ${If} $2 <> 0
                System::Call '*$5(&w${NSIS_MAX_STRLEN} .s)'
                Pop $UserSid
                System::Call 'kernel32::LocalFree(p r5)'
            ${EndIf}
        ${EndIf}
        System::Free $3
        System::Call 'kernel32::CloseHandle(p r1)'
    ${EndIf}
FunctionEnd

; Sets $R0 to the owner of the folder on the stack as S-1-..., or empty when it cannot be read.
; Reads it through a handle on the folder itself, not on what a link points to.
Function OwnerOf
    Exch $R1
    Push $R2
    Push $R3
    Push $R4
    StrCpy $R0 ""
    ; READ_CONTROL; share all; OPEN_EXISTING; FILE_FLAG_BACKUP_SEMANTICS | OPEN_REPARSE_POINT
    System::Call 'kernel32::CreateFileW(w R1, i 0x20000, i 7, p 0, i 3, i 0x02200000, p 0) p .R2'
    ${If} $R2 P<> -1
        ; SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION
        System::Call 'advapi32::GetSecurityInfo(p R2, i 1, i 1, *p .R3, p 0, p 0, p 0, *p .R4) i .R1'
        ${If} $R1 = 0
            System::Call 'advapi32::ConvertSidToStringSidW(p R3, *p .R3) i .R1'
            ${If} $R1 <> 0
                System::Call '*$R3(&w${NSIS_MAX_STRLEN} .R0)'
                System::Call 'kernel32::LocalFree(p R3)'
            ${EndIf}
            System::Call 'kernel32::LocalFree(p R4)'
        ${EndIf}
        System::Call 'kernel32::CloseHandle(p R2)'
    ${EndIf}
    Pop $R4
    Pop $R3
    Pop $R2
    Pop $R1
FunctionEnd

; Sets $R0 to why the install folder cannot be used because of what already exists on its
; way, or empty. Each existing folder from below the drive's root down to $INSTDIR must be a
; plain folder, not a link (a junction or symbolic link would send the installer's writes and
; rights elsewhere), owned by Administrators, SYSTEM, TrustedInstaller or the installing user.
Function CheckPath
    Push $R1
    Push $R2
    Push $R3
    Push $R4
    StrCpy $R0 ""
    StrLen $R2 $INSTDIR
    StrCpy $R3 3
    ${DoWhile} $R3 < $R2
        IntOp $R3 $R3 + 1
        StrCpy $R4 $INSTDIR 1 $R3
        ${If} $R4 != "\"
        ${AndIf} $R3 < $R2
            ${Continue}
        ${EndIf}
        StrCpy $R1 $INSTDIR $R3
        System::Call 'kernel32::GetFileAttributesW(w R1) i .R4'
        ${If} $R4 = -1
            ${Break}
        ${EndIf}
        IntOp $R0 $R4 & ${ATTR_REPARSE_POINT}
        ${If} $R0 <> 0
            StrCpy $R0 "install folder $INSTDIR goes through a link: $R1"
            ${Break}
        ${EndIf}
        IntOp $R0 $R4 & ${ATTR_DIRECTORY}
        ${If} $R0 = 0
            StrCpy $R0 "install folder $INSTDIR goes through a file: $R1"
            ${Break}
        ${EndIf}
        Push $R1
        Call OwnerOf
        ${If} $R0 == ""
            StrCpy $R0 "cannot read the owner of $R1"
            ${Break}
        ${EndIf}
        System::Call 'shlwapi::StrStrIW(w "${TRUSTED_OWNERS}", w "|$R0|") p .R4'
        ${If} $R4 P<> 0
        ${OrIf} $R0 == $UserSid
            StrCpy $R0 ""
        ${Else}
            StrCpy $R0 "$R1 is owned by $R0, not by the administrators: choose another install folder"
            ${Break}
        ${EndIf}
    ${Loop}
    Pop $R4
    Pop $R3
    Pop $R2
    Pop $R1
FunctionEnd

Function .onInit
    SetShellVarContext all
    SetRegView 32
    StrCpy $NewInstall 0
    StrCpy $Writing 0
    StrCpy $Failures 0
    Call PrepareTool
    Call ReadUserSid
    Call ReadCommandLine
    Call CheckIniFile
    ${If} $R0 != ""
        Push $R0
        Call Refuse
    ${EndIf}
    ${If} ${Silent}
        Call CheckAlias
        ${If} $R0 == ""
            Call ChooseFolder
        ${EndIf}
        ${If} $R0 == ""
            Call CheckFolder
        ${EndIf}
        ${If} $R0 != ""
            Push $R0
            Call Refuse
        ${EndIf}
    ${EndIf}
FunctionEnd

; ---- installer: pages ---------------------------------------------------------------------

Function AliasPage
    nsDialogs::Create 1018
    Pop $0
    ${NSD_CreateLabel} 0 0 100% 36u "Database alias of this installation: the TNS alias or ODBC data source name that the start program logs on to. Each alias is installed separately and gets its own Start-menu entry $\"ZEM (<alias>)$\"."
    Pop $0
    ${NSD_CreateText} 0 44u 60% 12u "$Alias"
    Pop $AliasField
    ${NSD_CreateLabel} 0 68u 100% 24u "Settings file (optional): copied beside the program as ZEM_Start.INI. Left empty, an update keeps the installed one."
    Pop $0
    ${NSD_CreateText} 0 94u 75% 12u "$IniFile"
    Pop $IniField
    ${NSD_CreateBrowseButton} 77% 93u 23% 14u "Browse..."
    Pop $BrowseButton
    ${NSD_OnClick} $BrowseButton BrowseIniFile
    nsDialogs::Show
FunctionEnd

Function BrowseIniFile
    Pop $0
    ${NSD_GetText} $IniField $1
    nsDialogs::SelectFileDialog open "$1" "Settings files (*.ini)|*.ini|All files|*.*"
    Pop $1
    ${If} $1 != ""
        ${NSD_SetText} $IniField $1
    ${EndIf}
FunctionEnd

Function AliasPageLeave
    ${NSD_GetText} $AliasField $Alias
    ${NSD_GetText} $IniField $IniFile
    Call CheckIniFile
    ${If} $R0 != ""
        MessageBox MB_OK|MB_ICONEXCLAMATION "$R0"
        Abort
    ${EndIf}
    Call CheckAlias
    ${If} $R0 == ""
        Call ChooseFolder
    ${EndIf}
    ${If} $R0 == ""
    ${AndIf} $ExistingDir != ""
        Call CheckFolder
    ${EndIf}
    ${If} $R0 != ""
        MessageBox MB_OK|MB_ICONEXCLAMATION "$R0"
        Abort
    ${EndIf}
FunctionEnd

Function DirectoryPre
    ; An installed alias is updated where it is.
    ${If} $ExistingDir != ""
        Abort
    ${EndIf}
FunctionEnd

Function DirectoryLeave
    Call CheckFolder
    ${If} $R0 != ""
        MessageBox MB_OK|MB_ICONEXCLAMATION "$R0"
        Abort
    ${EndIf}
FunctionEnd

; ---- installer: the installation ----------------------------------------------------------

; Fails the installation with the reason on the stack.
!macro FailInstall reason
    StrCpy $Reason "${reason}"
    Abort
!macroend

; Runs icacls with the arguments on the stack; fails the installation when it fails.
Function Icacls
    Exch $R1
    nsExec::ExecToStack '"$SYSDIR\icacls.exe" $R1'
    Pop $R2
    Pop $R3
    ${If} $R2 != 0
        !insertmacro FailInstall "icacls $R1 failed ($R2): $R3"
    ${EndIf}
    Pop $R1
FunctionEnd

; Creates $INSTDIR and each missing parent, from the top down, each with the final rights
; from the start, so that nobody can put anything into it before icacls runs. Sets
; $TopCreated to the uppermost folder created, or leaves it empty.
Function CreateFolders
    StrCpy $TopCreated ""
    StrCpy $9 ""
    System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "${FOLDER_SDDL}", i 1, *p .r1, p 0) i .r0'
    ${If} $0 = 0
        !insertmacro FailInstall "cannot build the rights of the install folder"
    ${EndIf}
    ; SECURITY_ATTRIBUTES: length, descriptor, no handle inheritance.
    !if ${NSIS_PTR_SIZE} > 4
        System::Call '*(i 24, i 0, p r1, i 0, i 0) p .r2'
    !else
        System::Call '*(i 12, p r1, i 0) p .r2'
    !endif
    StrLen $3 $INSTDIR
    StrCpy $4 3
    ${DoWhile} $4 < $3
        IntOp $4 $4 + 1
        StrCpy $5 $INSTDIR 1 $4
        ${If} $5 != "\"
        ${AndIf} $4 < $3
            ${Continue}
        ${EndIf}
        StrCpy $6 $INSTDIR $4
        System::Call 'kernel32::GetFileAttributesW(w r6) i .r7'
        ${If} $7 = -1
            System::Call 'kernel32::CreateDirectoryW(w r6, p r2) i .r7 ?e'
            Pop $8
            ${If} $7 = 0
                StrCpy $9 "cannot create $6 (error $8)"
                ${Break}
            ${EndIf}
            ${If} $TopCreated == ""
                StrCpy $TopCreated $6
            ${EndIf}
        ${EndIf}
    ${Loop}
    System::Free $2
    System::Call 'kernel32::LocalFree(p r1)'
    ${If} $9 != ""
        !insertmacro FailInstall "$9"
    ${EndIf}
FunctionEnd

; Gives the folder on the stack its rights with icacls, by SID, never following a link (/L):
; owner Administrators, nothing inherited, Full control for Administrators and SYSTEM, Read &
; execute for Users.
Function LockFolder
    Exch $R4
    Push '"$R4" /setowner ${SID_ADMINS} /L'
    Call Icacls
    Push '"$R4" /inheritance:r /grant:r ${SID_ADMINS}:(OI)(CI)F ${SID_SYSTEM}:(OI)(CI)F ${SID_USERS}:(OI)(CI)RX /L'
    Call Icacls
    Pop $R4
FunctionEnd

; Locks each folder this run created and the install folder, from the top down.
Function LockFolders
    StrLen $3 $INSTDIR
    StrLen $5 $TopCreated
    StrCpy $4 3
    ${DoWhile} $4 < $3
        IntOp $4 $4 + 1
        StrCpy $6 $INSTDIR 1 $4
        ${If} $6 != "\"
        ${AndIf} $4 < $3
            ${Continue}
        ${EndIf}
        StrCpy $7 0
        ${If} $4 = $3
            StrCpy $7 1
        ${ElseIf} $TopCreated != ""
        ${AndIf} $4 >= $5
            StrCpy $7 1
        ${EndIf}
        ${If} $7 = 1
            StrCpy $6 $INSTDIR $4
            Push $6
            Call LockFolder
        ${EndIf}
    ${Loop}
FunctionEnd

Section
    ${If} $ExistingDir == ""
        StrCpy $NewInstall 1
    ${EndIf}
    ; Once more, right before the folder is used.
    Call CheckFolder
    ${If} $R0 != ""
        !insertmacro FailInstall "$R0"
    ${EndIf}
    ; Earlier versions kept the application in here, writable for Users. Each of those
    ; folders gets the install folder's rights before it goes, so what cannot go (a file in
    ; use) stays only readable for Users; it is listed.
    ${If} $NewInstall = 0
        Push '--program-folders "$INSTDIR" $Alias'
        Call RunRemover
        ${If} $R0 != 0
        ${AndIf} $R0 != 1
            !insertmacro FailInstall "cannot remove or lock the program folders of an earlier version in $INSTDIR"
        ${EndIf}
    ${EndIf}
    Call CreateFolders
    Call LockFolders
    ; Nothing on the way was swapped for a link before the rights were set.
    Call CheckPath
    ${If} $R0 != ""
        !insertmacro FailInstall "$R0"
    ${EndIf}
    ; A folder that existed could have been written to until its rights were set. Files left
    ; by an earlier removal of only the entry (ZEM_Start.exe /U of an older version) go first:
    ; whoever could write the folder then could have put them there.
    ${If} $NewInstall = 1
        Call OwnFilesOnly
        ${If} $R1 = 1
            Delete "$INSTDIR\ZEM_Start.exe"
            Delete "$INSTDIR\ZEM_Start.INI"
            Delete "$INSTDIR\${UNINSTALLER}"
        ${EndIf}
        ${DirState} "$INSTDIR" $0
        ${If} $0 <> 0
            !insertmacro FailInstall "install folder $INSTDIR changed while it was set up"
        ${EndIf}
    ${EndIf}
    StrCpy $Writing 1

    SetOutPath "$INSTDIR"
    ClearErrors
    File "/oname=ZEM_Start.exe" "${PROGRAM}"
    ${If} ${Errors}
        !insertmacro FailInstall "cannot write $INSTDIR\ZEM_Start.exe (is it running?)"
    ${EndIf}
    ${If} $IniFile != ""
        ClearErrors
        CopyFiles /SILENT "$IniFile" "$INSTDIR\ZEM_Start.INI"
        ${If} ${Errors}
            !insertmacro FailInstall "cannot copy $IniFile to $INSTDIR\ZEM_Start.INI"
        ${EndIf}
    ${EndIf}

    ClearErrors
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"
    ${If} ${Errors}
        !insertmacro FailInstall "cannot write $INSTDIR\${UNINSTALLER}"
    ${EndIf}
    ; Each user's application in their own profile. The quotes keep a profile path with
    ; blanks in one argument where something expands the variable before the program does.
    ClearErrors
    CreateShortcut "$SMPROGRAMS\${PRODUCT} ($Alias).lnk" "$INSTDIR\ZEM_Start.exe" \
        '@$Alias "/START_PATH:%LOCALAPPDATA%\${PRODUCT}\$Alias"' "$INSTDIR\ZEM_Start.exe" 0
    ${If} ${Errors}
        !insertmacro FailInstall "cannot create the shortcut $SMPROGRAMS\${PRODUCT} ($Alias).lnk"
    ${EndIf}

    ; The entry last: it stands only for a complete installation.
    ${GetSize} "$INSTDIR" "/S=0K" $1 $2 $3
    StrCpy $0 "${UNINSTALL_ROOT}\${ENTRY_PREFIX}$Alias"
    ClearErrors
    WriteRegStr HKLM $0 "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM $0 "DisplayName" "${PRODUCT} ($Alias)"
    WriteRegStr HKLM $0 "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM $0 "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM $0 "DisplayIcon" "$INSTDIR\ZEM_Start.exe,0"
    ; _?= runs the uninstaller in place, so whoever started it waits for the removal.
    WriteRegStr HKLM $0 "UninstallString" '"$INSTDIR\${UNINSTALLER}" _?=$INSTDIR'
    WriteRegStr HKLM $0 "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S _?=$INSTDIR'
    WriteRegDWORD HKLM $0 "NoModify" 1
    WriteRegDWORD HKLM $0 "NoRepair" 1
    WriteRegDWORD HKLM $0 "EstimatedSize" $1
    ${If} ${Errors}
        DeleteRegKey HKLM $0
        !insertmacro FailInstall "cannot write the uninstall entry HKLM\$0"
    ${EndIf}
SectionEnd

Function .onInstSuccess
    Push "installed alias $Alias in $INSTDIR"
    Call ReportLine
FunctionEnd

; A failed new installation leaves nothing behind, the folders it created included (once it
; has begun to write into them); a failed update leaves what it replaced.
Function .onInstFailed
    ${If} $Reason == ""
        StrCpy $Reason "installation aborted"
    ${EndIf}
    ${If} $NewInstall = 1
        ; The files only once this run wrote them: a failed check means the folder may be a
        ; link by now, or another alias's. RMDir removes empty folders only.
        ${If} $Writing = 1
            Delete "$SMPROGRAMS\${PRODUCT} ($Alias).lnk"
            Delete "$INSTDIR\${UNINSTALLER}"
            Delete "$INSTDIR\ZEM_Start.INI"
            Delete "$INSTDIR\ZEM_Start.exe"
        ${EndIf}
        SetOutPath "$TEMP"
        RMDir "$INSTDIR"
        ${If} $TopCreated != ""
            StrCpy $0 "$INSTDIR"
            ${DoWhile} $0 != $TopCreated
                ${GetParent} "$0" $0
                ${If} $0 == ""
                    ${Break}
                ${EndIf}
                RMDir "$0"
            ${Loop}
        ${EndIf}
    ${EndIf}
    Push "$Reason"
    Call ReportLine
    SetErrorLevel 2
FunctionEnd

; ---- uninstaller --------------------------------------------------------------------------

Function un.onInit
    SetShellVarContext all
    SetRegView 32
    StrCpy $Failures 0
    StrCpy $Stayed 0
    Call un.PrepareTool
    Push $INSTDIR
    Call un.AliasOfFolder
    ${If} $R0 == ""
        Push "no ${PRODUCT} installation is registered for $INSTDIR"
        Call un.Refuse
    ${EndIf}
    StrCpy $Alias $R0
    Push $Alias
    Call un.EntryOfMsi
    ${If} $R0 = 1
        Push "alias $Alias is installed from the MSI package; remove it there"
        Call un.Refuse
    ${EndIf}
    MessageBox MB_YESNO|MB_ICONQUESTION "Remove ${PRODUCT} ($Alias) from $INSTDIR?" /SD IDYES IDYES +2
    Quit
FunctionEnd

; Removes <profile>\AppData\Local\ZEM\<alias> from every profile of the machine with
; zem_remove_user_folders.exe, packed into the uninstaller: it opens each folder below a profile
; relative to its parent, held open, and removes a link as the link, so a user cannot redirect
; the removal by swapping a folder for a link meanwhile. What it could not remove is listed; it
; does not keep the installation: one user's folder must not hold the machine's removal.
Function un.RemoveUserFolders
    Push $Alias
    Call un.RunRemover
    ${If} $R0 != 0
        IntOp $Stayed $Stayed + 1
    ${EndIf}
FunctionEnd

; Removes the plain files of the install folder (the installer put them there: nobody else
; may write it) and the program folders of earlier versions (as the users' folders, listed
; when something stays), and reports anything else left.
Function un.RemoveInstalledFiles
    Push $INSTDIR
    Call un.OpenItem
    ${If} $R0 P<> 0
        System::Call 'kernel32::CloseHandle(p R0)'
    ${EndIf}
    IntOp $1 $R1 & ${ATTR_REPARSE_POINT}
    IntOp $2 $R1 & ${ATTR_DIRECTORY}
    ${If} $R1 = -1
        Return
    ${ElseIf} $1 <> 0
    ${OrIf} $2 = 0
        Push $INSTDIR
        Push "not entered, it is not a plain folder"
        Call un.RemoveFailed
        Return
    ${EndIf}
    Push '--program-folders "$INSTDIR" $Alias'
    Call un.RunRemover
    ${If} $R0 != 0
        IntOp $Stayed $Stayed + 1
    ${EndIf}
    StrLen $5 $Alias
    IntOp $5 $5 + 1
    FindFirst $0 $1 "$INSTDIR\*"
    ${DoWhile} $1 != ""
        System::Call 'kernel32::GetFileAttributesW(w "$INSTDIR\$1") i .r2'
        IntOp $3 $2 & ${ATTR_DIRECTORY}
        IntOp $4 $2 & ${ATTR_REPARSE_POINT}
        ; An old program folder that stayed is listed above already.
        StrCpy $6 $1 $5
        StrCpy $7 $1 "" -4
        ${If} $6 == "$Alias_"
        ${AndIf} $7 == "_EXE"
        ${AndIf} $3 <> 0
        ${AndIf} $4 = 0
            StrCpy $2 -1
        ${EndIf}
        ${If} $1 != "."
        ${AndIf} $1 != ".."
        ${AndIf} $1 != "${UNINSTALLER}"
        ${AndIf} $2 <> -1
            ${If} $3 = 0
            ${OrIf} $4 <> 0
                Push "$INSTDIR\$1"
                Call un.RemoveFileOrLink
            ${Else}
                Push "$INSTDIR\$1"
                Push "a folder the installer did not make"
                Call un.RemoveFailed
            ${EndIf}
        ${EndIf}
        FindNext $0 $1
    ${Loop}
    FindClose $0
FunctionEnd

; Removes the installation itself, without the start program or its database: no message,
; no waiting. When something of the installation itself stays, the entry and the uninstaller
; stay too, so that the removal can be repeated, and the exit code is 2. What stays of a
; user's folder or an old program folder is listed and does not keep the installation.
Section Uninstall
    SetOutPath "$TEMP"
    Push "$SMPROGRAMS\${PRODUCT} ($Alias).lnk"
    Call un.RemoveFileOrLink
    Call un.RemoveInstalledFiles
    Call un.RemoveUserFolders
    ${If} $Failures = 0
        ClearErrors
        DeleteRegKey HKLM "${UNINSTALL_ROOT}\${ENTRY_PREFIX}$Alias"
        ${If} ${Errors}
            Push "HKLM\${UNINSTALL_ROOT}\${ENTRY_PREFIX}$Alias"
            Push "registry error"
            Call un.RemoveFailed
        ${EndIf}
    ${EndIf}
    ${If} $Failures > 0
        Push "alias $Alias not completely removed ($Failures item(s) stay); its uninstall entry and $INSTDIR\${UNINSTALLER} are kept, so that the removal can be repeated"
        Call un.ReportLine
        SetErrorLevel 2
        Return
    ${EndIf}
    ; The folder above the default install folder, made by the installers for all aliases,
    ; goes with the last of them (RMDir and rd remove empty folders only).
    ${GetParent} "$INSTDIR" $0
    StrCpy $1 ""
    ${If} $0 == "$PROGRAMFILES32\${PRODUCT}"
        StrCpy $1 ' & rd "$0"'
    ${EndIf}
    ; Started from a copy (without _?=), the uninstaller's own file goes now.
    Delete "$INSTDIR\${UNINSTALLER}"
    RMDir "$INSTDIR"
    ${If} $1 != ""
        RMDir "$0"
    ${EndIf}
    ; Running in place (_?=), so that whoever started it waits for the removal, it cannot
    ; delete its own file: the system's command interpreter does that a moment after this
    ; process ended. No copy of this program goes to the temporary folder: as SYSTEM that is
    ; C:\Windows\Temp, where users may put a file of their own under the copy's name.
    ${If} ${FileExists} "$INSTDIR\${UNINSTALLER}"
        Exec '"$SYSDIR\cmd.exe" /c ping -n 4 127.0.0.1 >nul & del /f /q "$INSTDIR\${UNINSTALLER}" & rd "$INSTDIR"$1'
    ${EndIf}
    ${If} $Stayed > 0
        Push "removed alias $Alias from $INSTDIR; what could not be removed of the folders above is listed before"
    ${Else}
        Push "removed alias $Alias from $INSTDIR"
    ${EndIf}
    Call un.ReportLine
SectionEnd
