// Files written beneath an open folder without following any link inside it:
// each folder along the name is opened with O_NOFOLLOW, the file is created
// under a fresh name with O_EXCL and renamed to its name in the same folder.
// A link planted or swapped in anywhere below the folder is never written
// through. Used by whichever thread writes the file.
#pragma once
#include <cstdio>
#include <string>

struct BaseBeneathFile {
    FILE* file = nullptr;
    int dir_fd = -1;  // the folder that holds it, owned
    std::string temp;
    std::string name;
};

// Opens (and with `create` makes) the folder `relative` beneath `root_fd`;
// an empty name opens the root again. -1 with a reason when a part is a link,
// not a folder, "..", or absolute.
int base_beneath_open_folder(int root_fd, const std::string& relative, bool create, std::string* error);

// Creates the temporary file for `relative`, whose folders must exist.
bool base_beneath_create(int root_fd, const std::string& relative, BaseBeneathFile* out, std::string* error);

// Flushes and closes the file and renames it to its name; the temporary file
// is removed on any failure.
bool base_beneath_commit(BaseBeneathFile* f, std::string* error);

// Closes and removes the temporary file.
void base_beneath_abandon(BaseBeneathFile* f);
