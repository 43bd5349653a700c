// The folders of a run as the shell decides them: the program's folder from
// the executable's path, a database's file title and the system temporary
// path (private temporary folders are made by MakePrivateFolder,
// platform/base/paths.h). No windows here.
#pragma once
#include "platform/base/CString.h"

// The running executable's path (/proc/self/exe), empty when unknown.
CString ModulePath();

// The folder of `module_path` with its trailing "/": the text up to and
// including the last separator ("/opt/tw/bin/tarnwell" -> "/opt/tw/bin/").
// A name that also occurs inside the folder ("/x/tarnwell/tarnwell") leaves
// the folder intact. Empty when the path has no separator.
CString ProgramFolderFromModulePath(const CString& module_path);

// The file name of `path` without its last extension ("/d/Demo Box.edb" ->
// "Demo Box"); a name that starts with a dot keeps it.
CString FileTitleFromPath(const CString& path);

// SystemTempDirectory() (platform/base/paths.h) ending with "/".
CString SystemTempPath();
