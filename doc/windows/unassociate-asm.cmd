@echo off
rem Takes back what associate-asm.cmd added for the current user.
setlocal
set "classes=HKCU\Software\Classes"
reg delete "%classes%\.asm\OpenWithProgids" /v Vostrel.asm /f >nul 2>&1
reg delete "%classes%\Vostrel.asm" /f >nul 2>&1
reg delete "%classes%\Applications\vostrel.exe" /f >nul 2>&1
echo Vostrel is no longer offered for .asm files.
exit /b 0
