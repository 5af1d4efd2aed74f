; The Windows installer of the Zolaria PC software: the programs, the card library, zolpipe, the
; data, Start-menu entries and an uninstaller. Built by the Windows build (target zolaria_setup):
;   makensis -DVERSION=... -DFILES_NSH=... -DOUTFILE=... zolaria.nsi
; Silent: zolaria-setup.exe /S [/D=FOLDER]; the uninstaller likewise takes /S.
Unicode true
SetCompressor /SOLID lzma
!include "FileFunc.nsh"

!define PRODUCT "Zolaria"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Zolaria"
!include "${FILES_NSH}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Zolaria"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "The Zolaria developers"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Zolaria"
  SetShellVarContext all
  !insertmacro ZolariaInstallFiles
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "$SMPROGRAMS\Zolaria"
  !insertmacro ZolariaShortcuts
  ; zolaria.exe is a console program: its entry opens a console in the install folder with its help.
  CreateShortcut "$SMPROGRAMS\Zolaria\Zolaria command line.lnk" "$SYSDIR\cmd.exe" '/k "cd /d "$INSTDIR" && zolaria.exe --help"'
  CreateShortcut "$SMPROGRAMS\Zolaria\Song manager manual.lnk" "$INSTDIR\help\zolsync.html"
  CreateShortcut "$SMPROGRAMS\Zolaria\Remove the dock driver.lnk" "$INSTDIR\zolremove.exe"
  CreateShortcut "$SMPROGRAMS\Zolaria\Uninstall Zolaria.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "The Zolaria developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  !insertmacro ZolariaUninstallFiles
  ; What the programs keep in their own folder when it is writable (a portable install, or an
  ; administrator's): the card record files, zolpipe's log and the settings.
  Delete "$INSTDIR\kavrodat*.id"
  Delete "$INSTDIR\kavrodat*.id.*"
  Delete "$INSTDIR\zolpipe.log"
  Delete "$WINDIR\zolsync.ini"
  Delete "$INSTDIR\uninstall.exe"
  ; Character patterns an owner drew stay, and with them their folder.
  RMDir "$INSTDIR\chardata"
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\Zolaria\Zolaria song manager.lnk"
  Delete "$SMPROGRAMS\Zolaria\Zolaria pattern editor.lnk"
  Delete "$SMPROGRAMS\Zolaria\Zolaria command line.lnk"
  Delete "$SMPROGRAMS\Zolaria\Song manager manual.lnk"
  Delete "$SMPROGRAMS\Zolaria\Remove the dock driver.lnk"
  Delete "$SMPROGRAMS\Zolaria\Uninstall Zolaria.lnk"
  RMDir "$SMPROGRAMS\Zolaria"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
