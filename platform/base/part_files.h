// A file that is made whole under a work name beside its final one and
// only then renamed to it ("name.pst" is made as "name.pst.part" + six
// random letters or digits), so that a process killed while making it
// never leaves a half-made file under the final name. Everything here
// works relative to the descriptor of the folder that holds the file and
// never follows a link; the final rename is RenameAtWithoutReplacing
// (platform/base/file.h).
#pragma once
#include <functional>
#include <string>

// The work name of `final_name`: final_name + ".part" + six random
// characters of [A-Za-z0-9].
std::string NewPartFileName(const std::string& final_name);

// True when `name` has the form of a work name of a file whose name ends
// in `final_extension` (".pst"): something, the extension, ".part" and
// six characters of [A-Za-z0-9].
bool IsPartFileName(const std::string& name, const std::string& final_extension);

// Removes the regular files directly in the folder `folder_fd` whose names
// are work names of `final_extension` files (left by a process killed
// while making one). Links, folders and anything else of that form stay.
// Only for a folder this process holds, so that no other writer is making
// one of them now. Returns how many were removed.
int RemoveLeftoverPartFiles(int folder_fd, const std::string& final_extension);

// How MakeWholeUnderWorkName ended.
enum class MadeWhole {
  kMade,      // the file stands whole under its name
  kNotMade,   // `make` said it failed; nothing is left of it
  kNotNamed,  // made, but not given its name (errno: EEXIST when a file of
              // that name was made meanwhile); nothing is left of it
};

// Makes the file `name` in the folder `folder_fd` whole before it gets its
// name: `make` is handed a fresh work name beside it, makes the file under
// that name in that folder, writes it whole, closes it and says whether it
// did; the file is then renamed to `name`, never replacing anything. A
// failed step removes the work file (no other writer knows its name), so
// a failure leaves nothing behind and a process killed meanwhile only a
// work file.
MadeWhole MakeWholeUnderWorkName(int folder_fd, const std::string& name,
                                 const std::function<bool(const std::string& work_name)>& make);
