; The Windows installer of Programmateur: programmateur-setup.exe, made by makensis from the folder that
; `cmake --install` fills (build-windows/deploy/). It installs for the user who runs it, without asking
; for administrator rights: the program and what it loads go to %LOCALAPPDATA%\Programs\Programmateur,
; a Start-menu entry starts it in the user's Documents folder, where it keeps Recette0.txt, and an
; uninstaller takes it all away again, the schedule file excepted. /S installs and uninstalls silently.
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
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    Delete "$SMPROGRAMS\Programmateur.lnk"
    !insertmacro ProgramFiles RemoveFile
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\uninstall.exe"
    ; Removed only when empty: nothing of the user's goes with them.
    RMDir "$INSTDIR\platforms"
    RMDir "$INSTDIR\styles"
    RMDir "$INSTDIR"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
