// Where the running program lives: its profile and help page sit beside the executable.
#pragma once

#include <string>

// The executable's full path (from /proc/self/exe); empty when it cannot be read.
std::string GetExecutablePath();

// The executable's folder with a trailing "/"; empty when the path cannot be read.
std::string GetExecutableFolder();

// The folder part of a path, up to and including its last "/"; empty when it has none.
std::string FolderOfPath(const std::string& path);
