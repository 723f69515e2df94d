@echo off
rem Removes the registration that register.cmd made: classes, ProgIDs and type libraries.
call "%~dp0register.cmd" /u
