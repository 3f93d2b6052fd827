#pragma once
// Where the programs keep their files. The settings folder holds the INI files that the
// programs open by bare name; the data folder holds quillon.sav and avistream/; the
// runtime folder holds the single-instance lock. Nothing is created by the lookups.
#include <filesystem>

namespace zantor::platform {

// $XDG_CONFIG_HOME/zantor (default ~/.config/zantor).
std::filesystem::path SettingsDir();
// $XDG_DATA_HOME/zantor (default ~/.local/share/zantor).
std::filesystem::path DataDir();
// $XDG_RUNTIME_DIR when it names an existing folder, else /tmp.
std::filesystem::path RuntimeDir();
// $HOME, else the home folder of the password database, else /tmp.
std::filesystem::path HomeDir();

// Creates the folder and its missing parents (new ones private to the user, 0700).
// True when the folder exists afterwards.
bool EnsureDir(const std::filesystem::path& dir);

// The permission bits a new file gets from the process's umask (0666 without its bits):
// what a file made under a private temporary name is given before it is renamed into
// place, so it ends as any other new file of the user would.
unsigned NewFileMode();

}  // namespace zantor::platform
