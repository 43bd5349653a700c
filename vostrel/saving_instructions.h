// "saving.txt": what the program asks the sibling to make for one mailbox
// (a PST file, its store name and the folders to create in it).
//
// The file is one text, UTF-8 with or without the mark EF BB BF, or
// UTF-16LE with the mark FF FE. It is a list of fields "KEY: value", each
// ended by "<br>", a line end, or both:
//   XXPSTFILENAME / exPSTFILENAME  the PST path (first line; optional)
//   PSTFILENAME                    the PST path (required)
//   MailBoxName                    the store's display name (required)
//   FOLDERNAME                     "\\" + store name + "\" + folder path
//   type                           kind word of the FOLDERNAME before it
// Because a field ends at "<br>" and at CR/LF alike, neither can smuggle a
// further field into a value.
#pragma once
#include <string>
#include <vector>

#include "platform/base/CString.h"

namespace vostrel {

// Largest instruction file read (a mailbox of many thousand folders fits).
constexpr size_t kMaxInstructionBytes = 16u << 20;

struct FolderToCreate {
  std::vector<std::u16string> levels;  // below the store's top, never empty
  std::u16string kind;                 // "Folder", "calendar", "contact", ...
};

struct SavingInstructions {
  std::string pst_path_utf8;
  std::u16string mailbox_name;
  std::vector<FolderToCreate> folders;
};

// Decodes the file's bytes by their mark (UTF-8 without one). False with
// *error for UTF-16 of odd length or a big-endian mark.
bool DecodeInstructionText(const std::string& bytes, std::u16string& text, std::string* error);

// Parses the decoded text. False with *error (for the user) when a field is
// unknown, a required one is missing, two PST paths disagree, a folder lies
// outside the named store, or a name could change a path or the profile:
// the PST file name must be what the safe-name helper makes of it, and the
// store name holds no separator or control character.
bool ParseSavingInstructions(const std::u16string& text, SavingInstructions& out, std::string* error);

// Reads and parses a file (at most kMaxInstructionBytes).
bool ReadSavingInstructions(const CString& path, SavingInstructions& out, std::string* error);

// The folder type number of the Redemption folder collection for a kind
// word (case ignored); unknown words give a mail folder (5).
int FolderTypeOfKind(const std::u16string& kind);

}  // namespace vostrel
