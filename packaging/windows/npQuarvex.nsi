; Installer of the Windows module. One script serves both flavours; the build passes
;   -DARCH=x86|amd64  the NSIS target (x86-unicode for the shipped i686 module)
;   -DMODULE=PATH     the module to install
;   -DOUTFILE=PATH    the installer to write
;   -DVERSION, -DVENDOR, -DDESCRIPTION, -DPRODUCT, -DCOPYRIGHT, -DMIME_TYPE
;                     taken from the module's version record
;   -DPLUGIN_ID       the browsers' plug-in id, "@npquarvex.org/..."
;   -DNP_INSTALL_CALL=PATH     npq-np-install.exe, the program that calls NP_Install
;   -DNP_INSTALL_TIMEOUT=SECS  how long NP_Install may take
;
; The installer stages the new module in a folder below the installation folder (below Program
; Files, which only administrators can write), has npq-np-install (extracted there too) call the
; staged module's NP_Install and check the certificate stores afterwards, and only when that
; succeeded replaces the installed files and writes the keys. Any failure before leaves an
; earlier installation exactly as it was. Nothing it starts stands where a standard user can write.
;
; Exit codes: 0 installed; 3010 installed, the module in use is replaced at the next restart;
; 1 cancelled; 2 NP_Install failed or left the stores wrong; 3 the folder is not below Program
; Files; 4 a newer version is installed (/ALLOWDOWNGRADE installs over it); 5 not run by an
; administrator; 6 the files could not be written.
Unicode true
Target ${ARCH}-unicode
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh

!define MODULE_FILE "npQuarvex.Tolmera.x86.dll"
!define UNINSTALLER "uninstall.exe"
!define NP_INSTALL_EXE "npq-np-install.exe"
!define STAGING "$INSTDIR\staging"
!define PLUGIN_KEY "SOFTWARE\MozillaPlugins\${PLUGIN_ID}"
!define UNINSTALL_KEY "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\npQuarvex"
!define DOWNGRADE_SWITCH "/ALLOWDOWNGRADE"
!define EXIT_NP_INSTALL 2
!define EXIT_FOLDER 3
!define EXIT_DOWNGRADE 4
!define EXIT_NOT_ADMIN 5
!define EXIT_FILES 6
!define EXIT_RESTART 3010

Name "npQuarvex ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\npQuarvex"
; An upgrade goes where the earlier version is.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${VENDOR}"
VIAddVersionKey /LANG=1033 "FileDescription" "${DESCRIPTION} installer"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${COPYRIGHT}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Says why the installer stops, sets its exit code and ends it.
!macro Refuse CODE TEXT
  DetailPrint "${TEXT}"
  MessageBox MB_ICONSTOP|MB_OK "${TEXT}" /SD IDOK
  SetErrorLevel ${CODE}
  Quit
!macroend

Function .onInit
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    !insertmacro Refuse ${EXIT_NOT_ADMIN} "npQuarvex must be installed by an administrator."
  ${EndIf}
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $0 != ""
    ${VersionCompare} "$0" "${VERSION}" $1
    ${If} $1 == 1
      ${GetParameters} $2
      ClearErrors
      ${GetOptions} $2 "${DOWNGRADE_SWITCH}" $3
      ${If} ${Errors}
        !insertmacro Refuse ${EXIT_DOWNGRADE} "npQuarvex $0 is installed, newer than ${VERSION}. Run the installer with ${DOWNGRADE_SWITCH} to install the older version."
      ${EndIf}
    ${EndIf}
  ${EndIf}
FunctionEnd

; Sets $R9 to "" when $INSTDIR names a folder below a Program Files folder, which only
; administrators can write, and to the reason otherwise. A path that could lead elsewhere (".."
; or "." components, forward slashes, short names) is refused too.
Function CheckInstallFolder
  StrCpy $R9 "it is not below $PROGRAMFILES"
  ${ForEach} $1 0 1 + 1
    ${If} $1 = 0
      StrCpy $2 "$PROGRAMFILES\"
    ${Else}
      StrCpy $2 "$PROGRAMFILES64\"
    ${EndIf}
    StrLen $3 $2
    StrCpy $4 $INSTDIR $3
    StrCpy $5 $INSTDIR "" $3
    ${If} $4 == $2
    ${AndIf} $5 != ""
      StrCpy $R9 ""
    ${EndIf}
  ${Next}
  ; Each character against the ones that could make the path lead out of Program Files.
  StrCpy $1 "$INSTDIR\"
  StrLen $3 $1
  ${ForEach} $2 0 $3 + 1
    StrCpy $4 $1 3 $2
    StrCpy $5 $1 1 $2
    ${If} $4 == "\.."
    ${OrIf} $4 == "\.\"
    ${OrIf} $5 == "/"
    ${OrIf} $5 == "~"
      StrCpy $R9 "it names no plain folder"
    ${EndIf}
  ${Next}
FunctionEnd

Function .onVerifyInstDir
  Call CheckInstallFolder
  ${If} $R9 != ""
    Abort
  ${EndIf}
FunctionEnd

; Removes the staging folder, and the installation folder when that leaves it empty (no earlier
; installation there).
!macro RemoveStaging
  SetOutPath "$TEMP"
  RMDir /r "${STAGING}"
  RMDir "$INSTDIR"
!macroend

Section "npQuarvex"
  Call CheckInstallFolder
  ${If} $R9 != ""
    !insertmacro Refuse ${EXIT_FOLDER} "npQuarvex is installed below $PROGRAMFILES only, where standard users cannot replace it: $INSTDIR is refused ($R9)."
  ${EndIf}

  ; The new module and the program that calls it, staged where only administrators can write.
  RMDir /r "${STAGING}"
  CreateDirectory "${STAGING}"
  SetOutPath "${STAGING}"
  ClearErrors
  File "/oname=${STAGING}\${NP_INSTALL_EXE}" "${NP_INSTALL_CALL}"
  File "/oname=${STAGING}\${MODULE_FILE}" "${MODULE}"
  ${If} ${Errors}
    !insertmacro RemoveStaging
    !insertmacro Refuse ${EXIT_FILES} "npQuarvex could not write ${STAGING}. The installed files and settings were left as they were."
  ${EndIf}
  DetailPrint "Updating the certificate stores (NP_Install)"
  ClearErrors
  ExecWait '"${STAGING}\${NP_INSTALL_EXE}" "${STAGING}\${MODULE_FILE}" ${NP_INSTALL_TIMEOUT} "${STAGING}\report.txt"' $0
  ${If} ${Errors}
    StrCpy $0 "error"
    StrCpy $1 "${NP_INSTALL_EXE} could not be started"
  ${ElseIf} $0 != 0
    IntFmt $0 "0x%08X" $0
    StrCpy $1 "${NP_INSTALL_EXE} ended without a report"
    FileOpen $2 "${STAGING}\report.txt" r
    FileRead $2 $1
    FileClose $2
  ${EndIf}
  ${If} $0 != 0
    !insertmacro RemoveStaging
    !insertmacro Refuse ${EXIT_NP_INSTALL} "npQuarvex could not update the certificate stores: $1 (code $0). The installed files and settings were left as they were."
  ${EndIf}

  ; The new module beside the installed one first, then in its place. A module a running browser
  ; holds cannot be replaced now: it is replaced when Windows next starts.
  SetOutPath "$INSTDIR"
  Delete "$INSTDIR\${MODULE_FILE}.new"
  ClearErrors
  Rename "${STAGING}\${MODULE_FILE}" "$INSTDIR\${MODULE_FILE}.new"
  ${If} ${Errors}
    !insertmacro RemoveStaging
    !insertmacro Refuse ${EXIT_FILES} "npQuarvex could not write $INSTDIR\${MODULE_FILE}.new. The installed files and settings were left as they were."
  ${EndIf}
  ClearErrors
  ${If} ${FileExists} "$INSTDIR\${MODULE_FILE}"
    Delete "$INSTDIR\${MODULE_FILE}"
  ${EndIf}
  ${If} ${Errors}
    Rename /REBOOTOK "$INSTDIR\${MODULE_FILE}.new" "$INSTDIR\${MODULE_FILE}"
    DetailPrint "$INSTDIR\${MODULE_FILE} is in use: it is replaced when Windows next starts."
    MessageBox MB_ICONINFORMATION|MB_OK "$INSTDIR\${MODULE_FILE} is in use by a running program: the new version replaces it when Windows next starts." /SD IDOK
    SetErrorLevel ${EXIT_RESTART}
  ${Else}
    Rename "$INSTDIR\${MODULE_FILE}.new" "$INSTDIR\${MODULE_FILE}"
  ${EndIf}
  RMDir /r "${STAGING}"

  WriteRegStr HKLM "${PLUGIN_KEY}" "Path" "$INSTDIR\${MODULE_FILE}"
  WriteRegStr HKLM "${PLUGIN_KEY}" "Description" "${DESCRIPTION}"
  WriteRegStr HKLM "${PLUGIN_KEY}" "ProductName" "${PRODUCT}"
  WriteRegStr HKLM "${PLUGIN_KEY}" "Vendor" "${VENDOR}"
  WriteRegStr HKLM "${PLUGIN_KEY}" "Version" "${VERSION}"
  WriteRegStr HKLM "${PLUGIN_KEY}\MimeTypes\${MIME_TYPE}" "Description" "${DESCRIPTION}"

  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${VENDOR}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Everything an installation writes. The certificate stores are left as they are.
Section "Uninstall"
  ; A process cannot remove its own working folder.
  SetOutPath "$TEMP"
  Delete /REBOOTOK "$INSTDIR\${MODULE_FILE}"
  Delete /REBOOTOK "$INSTDIR\${UNINSTALLER}"
  RMDir /REBOOTOK "$INSTDIR"
  DeleteRegKey HKLM "${PLUGIN_KEY}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
