; Installer of the Windows module. One script serves both flavours; the build passes
;   -DARCH=x86|amd64  the NSIS target (x86-unicode for the shipped i686 module)
;   -DMODULE=PATH     the module to install
;   -DOUTFILE=PATH    the installer to write
;   -DVERSION, -DVENDOR, -DDESCRIPTION, -DPRODUCT, -DCOPYRIGHT, -DMIME_TYPE
;                     taken from the module's version record
;   -DPLUGIN_ID       the browsers' plug-in id, "@npquarvex.org/..."
;
; The installer copies the module, has it bring the machine's certificate stores up to date through
; its NP_Install export, and only then registers it for browsers and writes the uninstaller. A
; failing NP_Install leaves nothing installed and ends the installer with exit code 2.
Unicode true
Target ${ARCH}-unicode
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include LogicLib.nsh
!include FileFunc.nsh

!define MODULE_FILE "npQuarvex.Tolmera.x86.dll"
!define UNINSTALLER "uninstall.exe"
!define PLUGIN_KEY "SOFTWARE\MozillaPlugins\${PLUGIN_ID}"
!define UNINSTALL_KEY "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\npQuarvex"
!define NP_INSTALL_ORDINAL 5
; The switch with which the installer runs itself to call NP_Install in a process of its own.
!define CALL_SWITCH "/NPQ-CALL-NP-INSTALL"

Name "npQuarvex ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\npQuarvex"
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

; Everything an installation writes: used by the uninstaller, and by the installer when
; NP_Install fails. The certificate stores are left as they are.
!macro RemoveInstallation
  ; A process cannot remove its own working folder.
  SetOutPath "$TEMP"
  Delete /REBOOTOK "$INSTDIR\${MODULE_FILE}"
  Delete /REBOOTOK "$INSTDIR\${UNINSTALLER}"
  RMDir /REBOOTOK "$INSTDIR"
  DeleteRegKey HKLM "${PLUGIN_KEY}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
!macroend

; NP_Install runs in a second process, the installer itself started with CALL_SWITCH, so that a
; module that crashes cannot take the installer with it. That process's exit code is 0 when the
; call returned, the system's error code when the module or its export could not be loaded, the
; COM status when COM could not be initialised, and the exception code when the module crashed.
Function .onInit
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "${CALL_SWITCH}" $R1
  ${IfNot} ${Errors}
    Call CallNpInstall
    SetErrorLevel $R9
    Quit
  ${EndIf}
FunctionEnd

; Sets $R9 to the outcome of loading the module in $INSTDIR and calling NP_Install on a thread
; with COM initialised.
Function CallNpInstall
  ; A crash ends this process with its exception code instead of showing the system's dialog.
  System::Call 'kernel32::SetErrorMode(i 0x8003) i .r0'
  System::Call 'ole32::CoInitializeEx(p 0, i 2) i .R9'   ; COINIT_APARTMENTTHREADED
  ${If} $R9 < 0
    Return
  ${EndIf}
  ; LOAD_WITH_ALTERED_SEARCH_PATH: the module's own folder is searched for what it imports.
  System::Call 'kernel32::LoadLibraryExW(w "$INSTDIR\${MODULE_FILE}", p 0, i 8) p .r1 ?e'
  Pop $R9
  ${If} $1 P<> 0
    System::Call 'kernel32::GetProcAddress(p r1, p ${NP_INSTALL_ORDINAL}) p .r2 ?e'
    Pop $R9
    ${If} $2 P<> 0
      System::Call '::$2() ?c'
      StrCpy $R9 0
    ${EndIf}
    System::Call 'kernel32::FreeLibrary(p r1)'
  ${EndIf}
  System::Call 'ole32::CoUninitialize()'
FunctionEnd

Section "npQuarvex"
  SetOutPath "$INSTDIR"
  File "/oname=${MODULE_FILE}" "${MODULE}"

  DetailPrint "Updating the certificate stores (NP_Install)"
  ClearErrors
  ExecWait '"$EXEPATH" ${CALL_SWITCH} /D=$INSTDIR' $0
  ${If} ${Errors}
  ${OrIf} $0 != 0
    IntFmt $0 "0x%08X" $0
    DetailPrint "NP_Install of $INSTDIR\${MODULE_FILE} failed: $0"
    !insertmacro RemoveInstallation
    MessageBox MB_ICONSTOP|MB_OK "npQuarvex could not update the certificate stores (NP_Install failed: $0). Nothing was installed." /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}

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

Section "Uninstall"
  !insertmacro RemoveInstallation
SectionEnd
