; The Windows installer of Programmateur: programmateur-setup.exe, made by makensis from the folder that
; `cmake --install` fills (build-windows/deploy/). It installs for the user who runs it, without asking
; for administrator rights: the program and what it loads go to %LOCALAPPDATA%\Programs\Programmateur,
; a Start-menu entry starts it in the user's Documents folder, where it keeps Recette0.txt, and an
; uninstaller takes it all away again, the schedule file excepted. /S installs and uninstalls silently.
; A copy of the program that runs from the folder is asked to close first (the relay is switched off), and
; neither installs nor removes anything while it runs.
;
;   makensis -DVERSION=0.1.0 -DDEPLOY=build-windows/deploy -DLICENSE_FILE=LICENSE
;            -DOUTFILE=build-windows/programmateur-setup.exe packaging/windows/programmateur.nsi

; A 64-bit installer for a 64-bit program: it runs where the program runs, and Wine runs it without its
; 32-bit half.
Target amd64-unicode
SetCompressor /SOLID lzma

!ifndef VERSION | DEPLOY | LICENSE_FILE | OUTFILE
    !error "VERSION, DEPLOY, LICENSE_FILE and OUTFILE must be defined"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Programmateur"

Name "Programmateur"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Programmateur"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel user
ManifestDPIAware true

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "Programmateur"
VIAddVersionKey /LANG=0 "FileDescription" "Programmateur installer"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "GPL-3.0-or-later"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "WinMessages.nsh"

; A file that cannot be written (the program runs) fails the installation: it is never skipped.
AllowSkipFiles off

!define MUI_FINISHPAGE_RUN "$INSTDIR\programmateur.exe"
!insertmacro MUI_PAGE_LICENSE "${LICENSE_FILE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The program speaks French; the installer speaks the user's language where it can.
!insertmacro MUI_LANGUAGE "French"
!insertmacro MUI_LANGUAGE "English"

LangString RunningAsk ${LANG_FRENCH} "Programmateur est ouvert : il va être fermé, et le relais coupé."
LangString RunningAsk ${LANG_ENGLISH} "Programmateur is running: it will be closed, and the relay switched off."
LangString StillRunning ${LANG_FRENCH} "Programmateur ne s'est pas fermé. Fermez-le, puis recommencez."
LangString StillRunning ${LANG_ENGLISH} "Programmateur did not close. Close it, then try again."
LangString NotRemoved ${LANG_FRENCH} "Programmateur n'a pas pu être supprimé de $INSTDIR."
LangString NotRemoved ${LANG_ENGLISH} "Programmateur could not be removed from $INSTDIR."

; The copies of the program that run from $INSTDIR, each found by its hidden message window (the class
; ProgrammateurMessageWindow) and the path of its process, are asked to close (WM_CLOSE to that window, a
; close request), after the user agrees when there is one to ask; then up to 15 s for them to end. Leaves
; in $0 "running" when one still runs, "cancelled" when the user refused, or else "".
!macro CloseRunningProgram Prefix
Function ${Prefix}CloseRunningProgram
    StrCpy $0 ""
    StrCpy $6 0
    loop:
        StrCpy $7 ""
        StrCpy $2 0
        next:
            FindWindow $2 "ProgrammateurMessageWindow" "" 0 $2
            StrCmp $2 0 searched
            StrCpy $3 0
            System::Call "user32::GetWindowThreadProcessId(p r2, *i .r3)"
            ; PROCESS_QUERY_LIMITED_INFORMATION
            System::Call "kernel32::OpenProcess(i 0x1000, i 0, i r3) p .r4"
            StrCmp $4 0 next
            StrCpy $5 ""
            System::Call "kernel32::QueryFullProcessImageNameW(p r4, i 0, w .r5, *i ${NSIS_MAX_STRLEN})"
            System::Call "kernel32::CloseHandle(p r4)"
            StrCmp $5 "$INSTDIR\programmateur.exe" 0 next
            StrCpy $7 "running"
            IntCmp $6 0 0 next next
            MessageBox MB_OKCANCEL|MB_ICONINFORMATION "$(RunningAsk)" /SD IDOK IDOK close
            StrCpy $0 "cancelled"
            Return
            close:
            SendMessage $2 ${WM_CLOSE} 0 0 /TIMEOUT=5000
            Goto next
        searched:
        StrCpy $0 $7
        StrCmp $0 "" done
        IntOp $6 $6 + 1
        IntCmp $6 30 done
        Sleep 500
        Goto loop
    done:
FunctionEnd
!macroend
!insertmacro CloseRunningProgram ""
!insertmacro CloseRunningProgram "un."

; Every file of the program, named one by one so that the uninstaller removes exactly these: the user may
; have chosen a folder that holds other files too.
!macro ProgramFiles Action
    !insertmacro ${Action} "" "programmateur.exe"
    !insertmacro ${Action} "" "Qt6Core.dll"
    !insertmacro ${Action} "" "Qt6Gui.dll"
    !insertmacro ${Action} "" "Qt6Widgets.dll"
    !insertmacro ${Action} "" "Qt6SerialPort.dll"
    !insertmacro ${Action} "" "libstdc++-6.dll"
    !insertmacro ${Action} "" "libgcc_s_seh-1.dll"
    !insertmacro ${Action} "" "libwinpthread-1.dll"
    !insertmacro ${Action} "platforms" "qwindows.dll"
    !insertmacro ${Action} "platforms" "qoffscreen.dll"
    !insertmacro ${Action} "styles" "qwindowsvistastyle.dll"
!macroend

!macro InstallFile Folder Name
    SetOutPath "$INSTDIR\${Folder}"
    File "${DEPLOY}\${Folder}\${Name}"
!macroend

!macro RemoveFile Folder Name
    Delete "$INSTDIR\${Folder}\${Name}"
!macroend

Section "Programmateur"
    Call CloseRunningProgram
    StrCmp $0 "" +3
    MessageBox MB_OK|MB_ICONSTOP "$(StillRunning)" /SD IDOK
    Abort "$(StillRunning)"
    !insertmacro ProgramFiles InstallFile
    SetOutPath "$INSTDIR"
    File /oname=LICENSE.txt "${LICENSE_FILE}"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    ; The program keeps Recette0.txt in its working directory: the Documents folder, which the user owns.
    SetOutPath "$DOCUMENTS"
    CreateShortCut "$SMPROGRAMS\Programmateur.lnk" "$INSTDIR\programmateur.exe" "" \
        "$INSTDIR\programmateur.exe" 0 SW_SHOWNORMAL "" "Programmateur journalier"

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Programmateur"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Programmateur"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\programmateur.exe"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    ; In KiB, as Settings > Apps shows it.
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The uninstaller runs from a copy of itself, whose exit code its caller never sees: a program that will not
; close leaves everything in place, and with /S the uninstallation is done again at the next logon.
Function un.onInit
    Call un.CloseRunningProgram
    StrCmp $0 "" done
    StrCmp $0 "cancelled" quit
    MessageBox MB_OK|MB_ICONSTOP "$(StillRunning)" /SD IDOK
    IfSilent 0 quit
    WriteRegStr HKCU "Software\Microsoft\Windows\CurrentVersion\RunOnce" "ProgrammateurUninstall" \
        '"$INSTDIR\uninstall.exe" /S'
    quit:
    SetErrorLevel 2
    Quit
    done:
FunctionEnd

Section "Uninstall"
    !insertmacro ProgramFiles RemoveFile
    ; A program file that stays (the program runs again) keeps the entry and the uninstaller.
    IfFileExists "$INSTDIR\programmateur.exe" 0 +4
    MessageBox MB_OK|MB_ICONSTOP "$(NotRemoved)" /SD IDOK
    SetErrorLevel 2
    Abort "$(NotRemoved)"
    DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\RunOnce" "ProgrammateurUninstall"
    Delete "$SMPROGRAMS\Programmateur.lnk"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\uninstall.exe"
    ; Removed only when empty: nothing of the user's goes with them.
    RMDir "$INSTDIR\platforms"
    RMDir "$INSTDIR\styles"
    RMDir "$INSTDIR"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
