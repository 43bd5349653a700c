/*
 * Gives the shell's shared values their storage, initially empty or zero.
 */
#include "app/app_globals.h"

CString g_SystemTempPath;
int g_OpenConfirmed = 0;
CString g_ExeFileName;
int g_StatusBarCreated = 0;
