// The "contact" command: one contact the program could not make itself,
// handed over as "vostrel.txt" (where, and the body file) and
// "conatctsaving.txt" (the fifty values).
//
// vostrel.txt: lines "exFolderPath:", "FolderPath:", "Body:", "TYPE:" with
// the value directly after the colon (UTF-16LE with FF FE, or UTF-8).
// conatctsaving.txt: the fifty values, each ended by "<br>". Inside a value
// "<lt>" stands for "<", "<cama>" for a literal "cama", "cama" for ",",
// and "<newlinebreak>" for a line feed; any other character stands for
// itself. Because every "<" of a value is written as "<lt>", a value can
// hold "<br>", "cama" or a comma and still come back exactly.
#pragma once
#include <array>
#include <string>

#include "platform/base/CString.h"
#include "platform/base/held_folder.h"

namespace vostrel {

constexpr size_t kContactValueCount = 50;
// Largest body file taken over (bodies of contacts are small).
constexpr size_t kMaxBodyBytes = 64u << 20;

struct ContactRequest {
  std::u16string folder_path;  // "\\store\folder" (PST) or a directory
  std::u16string body_path;    // may be empty
  std::u16string body_type;    // "html", "txt" or empty
  std::array<std::u16string, kContactValueCount> values;  // value 1 is values[0]
};

// The fifty values of a conatctsaving.txt text. False with *error when it
// does not hold exactly fifty "<br>"-ended values.
bool ParseContactValuesText(const std::u16string& text, std::array<std::u16string, kContactValueCount>& values,
                            std::string* error);

// Parses the two texts (already decoded). False with *error when a key is
// unknown, no folder is named, or there are not fifty values.
bool ParseContactRequest(const std::u16string& route_text, const std::u16string& values_text, ContactRequest& out,
                         std::string* error);

// Reads both files from `folder` and parses them.
bool ReadContactRequest(const CString& folder, ContactRequest& out, std::string* error);

// A vCard 3.0 of the values and the body (values escaped as RFC 2426 says):
// each value in a field of its own; the business, home and postal
// addresses apart; value 42, the categories separated by ",", as one
// category each. FN is the name SaveContact gives the file.
std::string ContactToVcard(const ContactRequest& contact, const std::u16string& body);

// Writes the contact: an IPM.Contact in the PST folder (found through the
// profile, as the program finds it) or NAME.vcf in the directory (NAME the
// display name, else the given name and surname joined by a blank, else
// the company, else the first e-mail address, else "contact"; through the
// safe-name helper, never over an existing file). The directory must lie
// in `handed`, the destination the program handed over, and exist: it is
// reached, and the file made and named, relative to that folder's
// descriptor, never through a link. Needs InstallPstBackend(). False with
// *error when nothing was written.
bool SaveContact(const ContactRequest& contact, const HeldFolder& handed, std::string* error);

}  // namespace vostrel
