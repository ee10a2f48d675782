@echo off
rem Sets this PC up as a riometer station, or undoes that. Keep this script beside
rem riometer-logger.exe, in the folder the program runs from.
rem
rem   setup-station install   makes the data folder C:\RIOMETER-DATA, and the scheduled task
rem                           "Riometer logger" that starts the logger in a console window of its
rem                           own whenever the user who ran this logs on
rem   setup-station remove    removes that task; the data folder and its files stay
rem
rem The exit status is 0 when everything was done, 1 when something failed, 2 for a wrong command.
setlocal EnableExtensions
set "TASK=Riometer logger"
set "DATA=C:\RIOMETER-DATA"
rem The folder of this script, without its closing backslash.
set "HERE=%~dp0"
set "HERE=%HERE:~0,-1%"

if /i "%~1"=="install" goto install
if /i "%~1"=="remove" goto remove
echo Usage: %~nx0 install ^| remove
echo   install  makes %DATA% and the logon task "%TASK%", which starts
echo            %HERE%\riometer-logger.exe in a console window of its own
echo   remove   removes the task; %DATA% and its files stay
exit /b 2

:install
if not exist "%HERE%\riometer-logger.exe" goto no_program
if exist "%DATA%\" (
    echo The data folder %DATA% is there already.
) else (
    mkdir "%DATA%"
    if not exist "%DATA%\" goto no_folder
    echo Made the data folder %DATA%.
)
schtasks /Create /F /TN "%TASK%" /SC ONLOGON /RL LIMITED /TR "cmd /c start \"%TASK%\" /D \"%HERE%\" \"%HERE%\riometer-logger.exe\""
if errorlevel 1 goto no_task
echo The task "%TASK%" starts %HERE%\riometer-logger.exe at every logon of this user.
echo To start it now: schtasks /Run /TN "%TASK%"
exit /b 0

:remove
schtasks /Delete /F /TN "%TASK%"
if errorlevel 1 goto task_not_removed
echo Removed the task "%TASK%". The data folder %DATA% and its files stay.
exit /b 0

:no_program
echo riometer-logger.exe is not in %HERE%: keep this script beside the program.
exit /b 1

:no_folder
echo Could not make the data folder %DATA%.
exit /b 1

:no_task
echo Could not create the scheduled task "%TASK%". When the answer above is "Access is denied",
echo run this script again from a command prompt opened with "Run as administrator".
exit /b 1

:task_not_removed
echo Could not remove the scheduled task "%TASK%" (is it there? schtasks /Query /TN "%TASK%").
exit /b 1
