@echo off
rem Registers both builds of this kit (Quorvale14, Quorvale15) for every architecture the kit
rem holds and the machine runs: bin\x64 with the 64-bit regsvr32, bin\x86 with the 32-bit one,
rem bin\arm64 (on an ARM64 machine) with the native regsvr32. An ARM64 machine gets bin\arm64
rem instead of bin\x64: both would land in the same 64-bit registry view, and the native
rem regsvr32 there cannot load an x64 DLL.
rem Run it from an administrator's prompt; unregister.cmd undoes it (it passes /u on to
rem regsvr32). Exit code 1 if any registration failed, or if none of its servers is for this
rem machine.
setlocal
set "kit=%~dp0"
set "regsvr64=%SystemRoot%\System32\regsvr32.exe"
set "regsvr86=%SystemRoot%\System32\regsvr32.exe"
if exist "%SystemRoot%\SysWOW64\regsvr32.exe" set "regsvr86=%SystemRoot%\SysWOW64\regsvr32.exe"
if defined PROCESSOR_ARCHITEW6432 set "regsvr64=%SystemRoot%\Sysnative\regsvr32.exe"
set "machine=%PROCESSOR_ARCHITECTURE%"
if defined PROCESSOR_ARCHITEW6432 set "machine=%PROCESSOR_ARCHITEW6432%"
set failed=0
set done=0
for %%B in (Quorvale14 Quorvale15) do (
  if /i not "%machine%"=="ARM64" if exist "%SystemRoot%\SysWOW64" if exist "%kit%bin\x64\%%B.dll" call :register "%regsvr64%" "%kit%bin\x64\%%B.dll" %1
  if exist "%kit%bin\x86\%%B.dll" call :register "%regsvr86%" "%kit%bin\x86\%%B.dll" %1
  if /i "%machine%"=="ARM64" if exist "%kit%bin\arm64\%%B.dll" call :register "%regsvr64%" "%kit%bin\arm64\%%B.dll" %1
)
if "%done%"=="0" (
  echo Quorvale: no server of this kit is for this machine ^(%machine%^): nothing registered.
  exit /b 1
)
if "%failed%"=="1" (
  echo Quorvale: regsvr32 %1 failed for at least one server; run this from an administrator's prompt.
  exit /b 1
)
echo Quorvale: done.
exit /b 0

rem :register REGSVR32 DLL [/u]
:register
set done=1
%1 /s %3 %2
if errorlevel 1 set failed=1
exit /b 0
