// The two pages every preview writes into the temporary folder: the header
// page "header.html" (a table of labelled fields) and the frameset page
// "strEmlPath.html" that shows the header beside or above the body file,
// both UTF-16LE with the mark FF FE and without line breaks; then the
// browser pane is sent to the frameset page.
//
// Record values are outside input: every value is HTML-escaped when its row
// is built (after the builder's own "<" -> "[" replacements), and the body
// frame's source is percent-encoded, so a subject or a folder name can never
// become markup, a script or a different address.
#pragma once
#include <vector>

#include "platform/base/CString.h"
#include "store/main_dialog_members.h"

// The mail style (mail builders) or the item style (all others).
enum class HeaderStyle { kMail, kItem };

// Frame layouts of the frameset page.
inline constexpr const char16_t* kMailFrameLayout = u"rows='140px,*' framespacing='1' border='1'";
inline constexpr const char16_t* kActivityFrameLayout = u"rows='20%,*' border='0'";
inline constexpr const char16_t* kNotesFrameLayout = u"rows='30%,*' border='0'";
inline constexpr const char16_t* kSideBySideFrameLayout = u"cols='*,*' border='0'";

// Row openings and closings of the header table.
inline constexpr const char16_t* kRowOpen = u"  <tr>";
inline constexpr const char16_t* kSpanRowOpen = u"<tr>";
inline constexpr const char16_t* kRowClose = u" </tr>";
inline constexpr const char16_t* kCellClose = u"</td>";
inline constexpr const char16_t* kSpanCellClose = u"</span></td>";

// `& < > " '` as character references; everything else unchanged.
CString HtmlEscape(const CString& value);

// A local path as the body frame's src: UTF-8 bytes percent-encoded except
// letters, digits and / . - _ ~ (so "'", "#", "%", "?" and blanks stay part
// of the path), then attribute-escaped. Windows separators become "/".
CString BodyFrameSource(const CString& path);

// Builds the header page text row by row.
class HeaderPageBuilder {
 public:
  explicit HeaderPageBuilder(HeaderStyle style) : style_(style) {}
  // Appends the row opening (kRowOpen or kSpanRowOpen) or closing as is.
  HeaderPageBuilder& Raw(const char16_t* markup);
  // One cell: the builder's verbatim label markup, the escaped value, the closing.
  HeaderPageBuilder& Cell(const char16_t* label, const CString& value, const char16_t* closing = kCellClose);
  // A whole one-cell row.
  HeaderPageBuilder& Row(const char16_t* opening, const char16_t* label, const CString& value,
                         const char16_t* closing = kCellClose);
  // The complete page: head, style sheet, table with the rows, end.
  CString Page() const;

 private:
  HeaderStyle style_;
  CString rows_;
};

// The value of a header's Attachment row: the names of the attachments
// saved for the item (g_AttachmentNames), then each attachment that could
// not be read from the database, its name followed by
// " (could not be read from the database)" and ";".
CString AttachmentRowText();

// The frameset page for `layout` with the body file `body_path`.
CString BuildFramesetPage(const CString& layout, const CString& body_path);

// Writes a whole UTF-16LE page with its mark (created or truncated). False
// when the file cannot be created.
bool WriteUtf16Page(const CString& path, const CString& text);

// Writes header.html and the frameset page over g_BodyFilePath into
// g_TempFolder, then navigates the dialog's browser to the frameset page.
// A header page that cannot be written is skipped; a frameset page that
// cannot be written ends without navigating (the browser keeps its page).
void WritePreviewPages(CMainDlgMembers& dialog, const CString& header_page, const CString& layout);
// The item-style header of notes, activities and distribution lists (From,
// Subject, and the attachment row when the item has attachments), written
// with WritePreviewPages in `layout`.
void WriteFromSubjectPages(CMainDlgMembers& dialog, const CString& layout);
