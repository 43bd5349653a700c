// The header and frameset pages; see preview_pages.h.

#include "preview/preview_pages.h"

#include "platform/base/paths.h"
#include "preview/current_item.h"
#include "store/attachment_spool.h"
#include "store/body_spool.h"
#include "util/utf16_file.h"
#include "util/util_globals.h"

// One pass over the characters, so the ampersands it writes are not escaped again: "a<b & c"
// becomes "a&lt;b &amp; c". Text that is already escaped would be escaped twice, so call it once
// per value.
CString HtmlEscape(const CString& value) {
  std::u16string out;
  out.reserve(value.str().size());
  for (char16_t c : value.str()) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      // Needed because the markup built here puts its attributes in single quotes, the frame's src
      // among them.
      case u'\'': out += u"&#39;"; break;
      default: out += c;
    }
  }
  return CString(std::move(out));
}

// Percent-encodes the UTF-8 bytes of the path: "a b\é.html" becomes "a%20b/%C3%A9.html". A percent
// sign in a file name becomes "%25", so the browser does not take it for an escape.
CString BodyFrameSource(const CString& path) {
  CString slashed = path;
  // Done before the encoding, which would otherwise turn each backslash into "%5C".
  slashed.Replace(u'\\', u'/');
  static const char kHex[] = "0123456789ABCDEF";
  std::u16string out;
  // The bytes must be unsigned: a negative value shifted right would index outside kHex.
  for (unsigned char c : slashed.ToUtf8()) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                c == '.' || c == '-' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char16_t>(c);
    } else {
      out += u'%';
      out += static_cast<char16_t>(kHex[c >> 4]);
      out += static_cast<char16_t>(kHex[c & 0x0F]);
    }
  }
  return HtmlEscape(CString(std::move(out)));
}

// Appends without escaping, so it is for fixed markup only; record texts go through Cell.
HeaderPageBuilder& HeaderPageBuilder::Raw(const char16_t* markup) {
  rows_ += markup;
  return *this;
}

// Only `value` is escaped. `label` brings the opening cell tag and `closing` must end whatever the
// label opened, which is why labels with a span are paired with kSpanCellClose.
HeaderPageBuilder& HeaderPageBuilder::Cell(const char16_t* label, const CString& value, const char16_t* closing) {
  rows_ += label;
  rows_ += HtmlEscape(value);
  rows_ += closing;
  return *this;
}

HeaderPageBuilder& HeaderPageBuilder::Row(const char16_t* opening, const char16_t* label, const CString& value,
                                          const char16_t* closing) {
  return Raw(opening).Cell(label, value, closing).Raw(kRowClose);
}

// Wraps the collected rows without changing them, so it can be called more than once.
CString HeaderPageBuilder::Page() const {
  const bool mail = style_ == HeaderStyle::kMail;
  CString page =
      u"<!DOCTYPE html PUBLIC '-//W3C//DTD XHTML 1.0 Transitional//EN' "
      u"'http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd'>"
      u"<html xmlns='http://www.w3.org/1999/xhtml'>"
      u"<head>"
      u"<meta http-equiv='Content-Type' content='text/html; charset=utf-8' />"
      u"<style type='text/css'>"
      u"<!--"
      u"body,td,th {"
      u"\tfont-family: Verdana, Arial, Helvetica, sans-serif;"
      u"\tfont-size: 11px;";
  page += mail ? u"\tcolor: #666666; background:#ebebeb;" : u"\tcolor: #666666;";
  page +=
      u"}"
      u"body {"
      u"\tmargin-left: 0px;"
      u"\tmargin-top: 0px;"
      u"\tmargin-right: 0px;"
      u"\tmargin-bottom: 0px;"
      u"}"
      u"a {"
      u"\tfont-family: Verdana, Arial, Helvetica, sans-serif;"
      u"\tfont-size: 10px;"
      u"}"
      u"-->"
      u"</style></head>"
      u"<body>";
  page += mail ? u"<table width='100%' border='0' cellspacing='2' cellpadding='2'>"
               : u"<table width='100%' border='0' cellspacing='0' cellpadding='0'>";
  page += rows_;
  page += u"</table></body></html>";
  return page;
}

CString AttachmentRowText() {
  CString text = g_AttachmentNames;
  // No separator is put before the first unread name, so the saved names must already end with
  // one.
  for (const CString& name : g_UnreadAttachmentNames) text += name + u" (could not be read from the database);";
  return text;
}

// `layout` goes into the tag unescaped. header.html is a relative name, so the frameset page has
// to be saved in the same folder.
CString BuildFramesetPage(const CString& layout, const CString& body_path) {
  return u"<html><head></head><frameset " + layout +
         u"><frame src='header.html'  scrolling='auto' frameborder='1'><frame src='" + BodyFrameSource(body_path) +
         u"'></frameset></html>";
}

bool WriteUtf16Page(const CString& path, const CString& text) {
  CUTF16File file;
  if (!file.Open(path, CFile::modeCreate | CFile::modeWrite)) return false;
  file.WriteString(text);
  // A write error is reported like a failed open, though the file then stays on disk.
  bool ok = !file.HasError();
  file.Close();
  return ok;
}

void WritePreviewPages(CMainDlgMembers& dialog, const CString& header_page, const CString& layout) {
  // The result is ignored: a missing header still leaves the body worth showing. Without the
  // frameset there is nothing to navigate to, so that failure returns.
  WriteUtf16Page(PathJoin(g_TempFolder, u"header.html"), header_page);
  const CString frameset_path = PathJoin(g_TempFolder, u"strEmlPath.html");
  if (!WriteUtf16Page(frameset_path, BuildFramesetPage(layout, g_BodyFilePath))) return;
  // Comes last because the browser loads the header and the body through this page. The file names
  // are the same for each preview, so callers hold the spool lock while writing.
  dialog.m_wndBrowser.Navigate(frameset_path);
}

void WriteFromSubjectPages(CMainDlgMembers& dialog, const CString& layout) {
  HeaderPageBuilder page(HeaderStyle::kItem);
  page.Row(kRowOpen, u"   <td height='20'><b>From :</b>", g_ItemFrom);
  page.Row(kRowOpen, u"   <td height='20'><b>Subject: </b> ", g_ItemSubject);
  // Unlike the mail header, this one leaves the row out unless the list marks an attachment and
  // there is a key.
  if (g_ItemAtt == u"true" && !g_ItemAttachmentKey.IsEmpty())
    page.Row(kSpanRowOpen, u"   <td height='20' colspan='2'><b>Attachment: </b><span color='red'>",
             AttachmentRowText(), kSpanCellClose);
  WritePreviewPages(dialog, page.Page(), layout);
}
