// The managed mail assembly `orlimb`, class Mail.Mime: ShowDialog writes one
// .eml file (RFC 5322 with MIME) from ten texts, built with GMime 3.
//
// What the file holds:
// - From, To, Cc and Bcc from the sender and recipient texts the program
//   passes: "Display Name[a@x.com,b@y.org,]" (a name with its addresses),
//   lists of addresses separated by "," or ";", or "Name <a@x.com>" forms.
//   Non-ASCII display names become RFC 2047 encoded words. A sender without
//   any address is written as an empty group carrying its name
//   ("Name:;", RFC 6854), so nothing of it is lost; empty recipient texts
//   give no header.
// - Line ends and other control characters in these texts and in the
//   subject become blanks, so a record value can never end a header early.
// - Subject (encoded words when not ASCII; no header when empty), Date
//   (the en-US local date text of the item; the time of writing when that
//   text is empty or no date), Message-ID and MIME-Version.
// - The body from the body file, its encoding detected (UTF-16LE with or
//   without a mark, UTF-8, else code page 1252), in UTF-8 (7bit when it is
//   ASCII with short lines, else base64 of its CR LF form): kind "html" a
//   text/html part, "txt" (or any other word) text/plain, "rtf" the
//   encapsulated HTML as text/html when the RTF carries HTML, else its
//   plain text as text/plain. No body file (an empty path) gives an empty
//   text/plain body.
// - One base64 application/octet-stream part per attachment path ("a;b;"),
//   named after the file (RFC 2231 parameters when not ASCII).
//
// The file is written under a temporary name beside the target and renamed
// when complete. Failures throw dotnet::SystemException
// (System.IO.FileNotFoundException for a missing body or attachment file,
// System.IO.IOException when the file cannot be written) and leave no file
// at the target path.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace orlimb::Mail {

class Mime {
 public:
  static void ShowDialog(const std::u16string& emlpath, const std::u16string& bodypath,
                         const std::u16string& emlfrom, const std::u16string& emlto, const std::u16string& emlcc,
                         const std::u16string& emlbcc, const std::u16string& emldate,
                         const std::u16string& bodytype, const std::u16string& attchments,
                         const std::u16string& subject);
  // The bytes ShowDialog would write, in memory: no file is made. The same
  // failures for a body or attachment file that cannot be read.
  static std::string MessageText(const std::u16string& bodypath, const std::u16string& emlfrom,
                                 const std::u16string& emlto, const std::u16string& emlcc,
                                 const std::u16string& emlbcc, const std::u16string& emldate,
                                 const std::u16string& bodytype, const std::u16string& attchments,
                                 const std::u16string& subject);
};

}  // namespace orlimb::Mail

namespace orlimb::detail {

struct ParsedAddress {
  std::u16string name;     // display name, may be empty
  std::u16string address;  // addr-spec, empty for a name without an address
};

// Splits a sender or recipient text into names and addresses (see above).
std::vector<ParsedAddress> ParseAddressText(const std::u16string& text);

// An address that a strict RFC 5322 header takes as it is: an ASCII dot-atom
// local part, "@", and a domain of letters, digits, hyphens and dots.
bool IsWritableAddress(std::u16string_view address);

// The text without blanks, tabs and line ends at either end.
std::u16string Trim(std::u16string_view text);

}  // namespace orlimb::detail
