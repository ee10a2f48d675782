@echo off
rem Sets this PC up as a riometer station, or undoes that. Keep this script beside
rem riometer-logger.exe and riometer-report.exe, in the folder the programs run from.
rem
rem   setup-station install   makes the data folder C:\RIOMETER-DATA and three scheduled tasks of
rem                           the user who ran this: "Riometer logger", which starts the logger in a
rem                           console window of its own at every logon; "Riometer plots", which
rem                           runs this script with "plots" every 5 minutes; "Riometer export",
rem                           which runs it with "export" once a day
rem   setup-station remove    removes the three tasks; the folders and their files stay
rem   setup-station plots     draws today's and yesterday's plots, the last 6 hours' plot and
rem                           index.html into C:\RIOMETER-PLOTS, a page a browser or a web server
rem                           can show as it is
rem   setup-station export    writes each finished day not yet exported as a file for archives
rem                           into C:\RIOMETER-PLOTS\exports, where index.html links it
rem
rem The exit status is 0 when everything was done, 1 when something failed, 2 for a wrong command.
setlocal EnableExtensions
set "TASK=Riometer logger"
set "PLOTS_TASK=Riometer plots"
set "EXPORT_TASK=Riometer export"
set "DATA=C:\RIOMETER-DATA"
set "PLOTS=C:\RIOMETER-PLOTS"
rem The folder of this script, without its closing backslash.
set "HERE=%~dp0"
set "HERE=%HERE:~0,-1%"

if /i "%~1"=="install" goto install
if /i "%~1"=="remove" goto remove
if /i "%~1"=="plots" goto plots
if /i "%~1"=="export" goto export
echo Usage: %~nx0 install ^| remove ^| plots ^| export
echo   install  makes %DATA% and the logon task "%TASK%", which starts
echo            %HERE%\riometer-logger.exe in a console window of its own, and
echo            the tasks "%PLOTS_TASK%" (every 5 minutes) and "%EXPORT_TASK%" (daily)
echo   remove   removes the tasks; %DATA%, %PLOTS% and their files stay
echo   plots    draws the plots and index.html into %PLOTS%
echo   export   writes the finished days' files into %PLOTS%\exports
exit /b 2

:install
if not exist "%HERE%\riometer-logger.exe" goto no_program
if not exist "%HERE%\riometer-report.exe" goto no_program
if exist "%DATA%\" (
    echo The data folder %DATA% is there already.
) else (
    mkdir "%DATA%"
    if not exist "%DATA%\" goto no_folder
    echo Made the data folder %DATA%.
)
set "FAILED=%TASK%"
schtasks /Create /F /TN "%TASK%" /SC ONLOGON /RL LIMITED /TR "cmd /c start \"%TASK%\" /D \"%HERE%\" \"%HERE%\riometer-logger.exe\""
if errorlevel 1 goto no_task
echo The task "%TASK%" starts %HERE%\riometer-logger.exe at every logon of this user.
rem The report's tasks run this script in a minimised window of its own, which takes no keys
rem from the logger's window.
set "FAILED=%PLOTS_TASK%"
schtasks /Create /F /TN "%PLOTS_TASK%" /SC MINUTE /MO 5 /RL LIMITED /TR "cmd /c start \"%PLOTS_TASK%\" /min cmd /c call \"%HERE%\setup-station.cmd\" plots"
if errorlevel 1 goto no_task
echo The task "%PLOTS_TASK%" draws the plots and %PLOTS%\index.html every 5 minutes.
set "FAILED=%EXPORT_TASK%"
schtasks /Create /F /TN "%EXPORT_TASK%" /SC DAILY /ST 00:20 /RL LIMITED /TR "cmd /c start \"%EXPORT_TASK%\" /min cmd /c call \"%HERE%\setup-station.cmd\" export"
if errorlevel 1 goto no_task
echo The task "%EXPORT_TASK%" writes the finished days into %PLOTS%\exports once a day.
echo To start the logger now: schtasks /Run /TN "%TASK%"
exit /b 0

:remove
set "STATUS=0"
for %%T in ("%TASK%" "%PLOTS_TASK%" "%EXPORT_TASK%") do (
    schtasks /Delete /F /TN %%T
    if errorlevel 1 (
        echo Could not remove the scheduled task %%T ^(is it there? schtasks /Query /TN %%T^).
        set "STATUS=1"
    ) else (
        echo Removed the task %%T.
    )
)
echo The folders %DATA% and %PLOTS% and their files stay.
exit /b %STATUS%

:plots
rem Yesterday's plot is drawn again after midnight, so that it shows the whole day.
"%HERE%\riometer-report.exe" plot --last 2 --out "%PLOTS%"
if errorlevel 1 exit /b 1
"%HERE%\riometer-report.exe" plot --last-hours 6 --out "%PLOTS%"
if errorlevel 1 exit /b 1
exit /b 0

:export
rem Without a day, every finished day not yet in the folder: a day missed while the PC was off is
rem written at the next run, and no file is written twice.
"%HERE%\riometer-report.exe" export --out "%PLOTS%\exports"
if errorlevel 1 exit /b 1
exit /b 0

:no_program
echo riometer-logger.exe and riometer-report.exe are not both in %HERE%: keep this script beside the programs.
exit /b 1

:no_folder
echo Could not make the data folder %DATA%.
exit /b 1

:no_task
echo Could not create the scheduled task "%FAILED%". When the answer above is "Access is denied",
echo run this script again from a command prompt opened with "Run as administrator".
exit /b 1
