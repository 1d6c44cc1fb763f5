// Where the program keeps its files: the profile, the help page, and the folders that
// recordings and stills go to when the profile names none.
//
// A program that runs from a folder of its own (a build folder, or a folder the user unpacked
// it into: writable, and not the bin folder of an installed tree) keeps "Suvane.ini" and its
// files beside the executable. An installed program keeps its profile in
// $XDG_CONFIG_HOME/suvane/ (~/.config/suvane/ by default), its recordings in the user's videos
// folder and its stills in the pictures folder, each in a subfolder "Suvane".
// Folder texts end in "/".
#pragma once

#include <string>

// What the choice of places depends on, gathered once (see ThisProgramsPlaceFacts).
struct PlaceFacts {
    std::string executableFolder;          // with a trailing "/"; empty when unknown
    bool executableFolderWritable = false;
    bool installedTree = false;            // the installed data folder lies beside the bin folder
    std::string configHome;                // $XDG_CONFIG_HOME; empty when unset
    std::string home;                      // $HOME; empty when unset
};

// The facts of the running program.
PlaceFacts ThisProgramsPlaceFacts();

// True when the program runs from a folder of its own, as opposed to an installed copy.
bool RunsFromOwnFolder(const PlaceFacts& facts);

// The profile's path: explicitProfile when given (made absolute against the current folder),
// else "Suvane.ini" beside the executable when it runs from a folder of its own, else
// "suvane/Suvane.ini" in the per-user configuration folder. Empty when no place can be named.
std::string ChooseProfilePath(const PlaceFacts& facts, const std::string& explicitProfile);

// True when profilePath is the profile beside the executable (the one every copy run from
// that folder shares).
bool IsProfileBesideExecutable(const PlaceFacts& facts, const std::string& profilePath);

// The name of a named lock for the profile: baseName with a short hash of the profile's full
// path, so that copies with profiles of their own (also each beside its own executable) never
// wait for each other; the lock itself is the user's own (see NamedMutex). Without a profile
// the name is this process's alone.
std::string LockNameForProfile(const std::string& baseName, const std::string& profilePath);

// The full path with "." and ".." resolved and symbolic links followed as far as the path
// exists, so that two spellings of one file give one name.
std::string NormalPath(const std::string& path);

// A short, stable text (16 hex digits) naming a path, for names of locks and sockets.
std::string PathDigest(const std::string& text);

// The folders for recordings and for stills when the profile names none: the executable's
// folder for a program in a folder of its own, else the user's videos and pictures folders
// with "Suvane/" (not created here: see MakeMissingFolders in profile_file.h).
std::string DefaultRecordingFolder();
std::string DefaultStillFolder();
std::string DefaultRecordingFolder(const PlaceFacts& facts);
std::string DefaultStillFolder(const PlaceFacts& facts);

// The folder of automatic recordings for the folder text of the profile: the text itself, or
// the default folder above when it is empty and the program is installed (an empty text
// beside an executable of its own keeps naming the bare file, as it always did).
std::string AutoRecordingFolder(const PlaceFacts& facts, const std::string& folderText);
std::string AutoRecordingFolder(const std::string& folderText);

// The file the video dialog offers: "capture.avi", in the default recording folder for an
// installed program.
std::string DefaultVideoFile(const PlaceFacts& facts);
std::string DefaultVideoFile();

// Makes folder when it is one of the default folders of an installed program and missing, so
// that the first recording or still can go there; any other folder is the user's to make.
void MakeDefaultFolder(const PlaceFacts& facts, const std::string& folder);
void MakeDefaultFolder(const std::string& folder);

// The installed data folder (help page, icons) of a program whose executable lies in
// executableFolder, as the install rules lay it out: "<prefix>/bin/../share/suvane/".
std::string InstalledDataFolder(const std::string& executableFolder);

// The help page: "help.htm" beside the executable when it is there, else in the installed
// data folder when it is there, else the path beside the executable. Empty when the
// executable's folder is unknown.
std::string HelpPagePath();
std::string HelpPagePath(const std::string& executableFolder);
