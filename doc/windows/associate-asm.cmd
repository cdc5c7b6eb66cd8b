@echo off
rem Offers Vostrel in "Open with" for .asm files, for the current user only: the program named is
rem the vostrel.exe beside this script. Nothing outside HKEY_CURRENT_USER\Software\Classes changes.
setlocal
set "program=%~dp0vostrel.exe"
if not exist "%program%" (
  echo No vostrel.exe beside this script: "%program%"
  exit /b 1
)
set "classes=HKCU\Software\Classes"
reg add "%classes%\Vostrel.asm" /ve /d "Assembler source" /f >nul
if errorlevel 1 exit /b 1
reg add "%classes%\Vostrel.asm\DefaultIcon" /ve /d "\"%program%\",0" /f >nul
if errorlevel 1 exit /b 1
reg add "%classes%\Vostrel.asm\shell\open\command" /ve /d "\"%program%\" \"%%1\"" /f >nul
if errorlevel 1 exit /b 1
reg add "%classes%\.asm\OpenWithProgids" /v Vostrel.asm /t REG_NONE /f >nul
if errorlevel 1 exit /b 1
reg add "%classes%\Applications\vostrel.exe\shell\open\command" /ve /d "\"%program%\" \"%%1\"" /f >nul
if errorlevel 1 exit /b 1
reg add "%classes%\Applications\vostrel.exe\SupportedTypes" /v .asm /t REG_SZ /d "" /f >nul
if errorlevel 1 exit /b 1
echo Vostrel is offered for .asm files: %program%
