// Mail.Mime.ShowDialog over GMime 3; see mail_mime.h for what the file holds.
#include "platform/base/dotnet/mail_mime.h"

#include <fcntl.h>
#include <gmime/gmime.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "platform/base/CString.h"
#include "platform/base/dotnet/dotnet_datetime.h"
#include "platform/base/dotnet/dotnet_object.h"
#include "platform/base/dotnet/dotnet_text.h"
#include "platform/base/file.h"
#include "platform/base/richedit/rtf_to_text.h"

namespace orlimb::detail {
namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

}  // namespace

std::u16string Trim(std::u16string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return std::u16string(s.substr(b, e - b));
}

namespace {

std::u16string Unquote(std::u16string s) {
  s = Trim(s);
  while (s.size() >= 2 && ((s.front() == u'"' && s.back() == u'"') || (s.front() == u'\'' && s.back() == u'\'')))
    s = Trim(std::u16string_view(s).substr(1, s.size() - 2));
  return s;
}

}  // namespace

bool IsWritableAddress(std::u16string_view a) {
  const size_t at = a.find(u'@');
  if (at == std::u16string_view::npos || at == 0 || at + 1 >= a.size() || a.find(u'@', at + 1) != std::u16string_view::npos)
    return false;
  const std::u16string_view local = a.substr(0, at), domain = a.substr(at + 1);
  static const std::u16string_view kAtext = u"!#$%&'*+-/=?^_`{|}~";
  auto alnum = [](char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
  };
  if (local.front() == u'.' || local.back() == u'.' || local.find(u"..") != std::u16string_view::npos) return false;
  for (char16_t c : local)
    if (!alnum(c) && c != u'.' && kAtext.find(c) == std::u16string_view::npos) return false;
  if (domain.front() == u'.' || domain.back() == u'.' || domain.find(u"..") != std::u16string_view::npos) return false;
  for (char16_t c : domain)
    if (!alnum(c) && c != u'.' && c != u'-') return false;
  return true;
}

namespace {

// Splits at ',' and ';' outside quotes and angle brackets.
std::vector<std::u16string> SplitList(std::u16string_view text) {
  std::vector<std::u16string> tokens;
  std::u16string cur;
  bool quoted = false;
  int angle = 0;
  for (char16_t c : text) {
    if (c == u'"') quoted = !quoted;
    else if (!quoted && c == u'<') ++angle;
    else if (!quoted && c == u'>' && angle > 0) --angle;
    if (!quoted && angle == 0 && (c == u',' || c == u';')) {
      tokens.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  tokens.push_back(cur);
  return tokens;
}

}  // namespace

std::vector<ParsedAddress> ParseAddressText(const std::u16string& text) {
  std::vector<ParsedAddress> out;
  const std::u16string t = Trim(text);
  if (t.empty()) return out;
  // "Display Name[a@x.com,b@y.org,]": the sender form of the item list.
  const size_t open = t.rfind(u'[');
  if (t.back() == u']' && open != std::u16string::npos) {
    const std::u16string name = Unquote(t.substr(0, open));
    bool any = false;
    for (const auto& token : SplitList(std::u16string_view(t).substr(open + 1, t.size() - open - 2))) {
      const std::u16string a = Unquote(token);
      if (a.empty()) continue;
      if (a.find(u'@') != std::u16string::npos) {
        out.push_back({name, a});
        any = true;
      } else {
        out.push_back({a, u""});
      }
    }
    if (!any && !name.empty()) out.insert(out.begin(), ParsedAddress{name, u""});
    return out;
  }
  for (const auto& raw : SplitList(t)) {
    const std::u16string token = Trim(raw);
    if (token.empty()) continue;
    const size_t lt = token.find(u'<');
    const size_t gt = token.rfind(u'>');
    if (lt != std::u16string::npos && gt != std::u16string::npos && gt > lt) {
      out.push_back({Unquote(token.substr(0, lt)), Trim(std::u16string_view(token).substr(lt + 1, gt - lt - 1))});
    } else if (token.find(u'@') != std::u16string::npos && token.find(u' ') == std::u16string::npos) {
      out.push_back({u"", Unquote(token)});
    } else {
      out.push_back({Unquote(token), u""});
    }
  }
  return out;
}

}  // namespace orlimb::detail

namespace orlimb::Mail {
namespace {

using dotnet::SystemException;

void EnsureGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

std::string U8(const std::u16string& s) { return Utf16ToUtf8(s); }

// Unref on scope exit for GObjects.
struct ObjectRef {
  gpointer p;
  explicit ObjectRef(gpointer object) : p(object) {}
  ~ObjectRef() {
    if (p) g_object_unref(p);
  }
  ObjectRef(ObjectRef&& other) noexcept : p(other.p) { other.p = nullptr; }
  ObjectRef(const ObjectRef&) = delete;
  ObjectRef& operator=(const ObjectRef&) = delete;
};

bool ReadWholeFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Folds a header value before blanks so that lines stay near 76
// characters (`used` counts the header name and colon on the first line).
std::string FoldHeaderValue(const std::string& value, size_t used) {
  std::string out;
  size_t line = used;
  size_t i = 0;
  while (i < value.size()) {
    size_t next = value.find(' ', i + 1);
    if (next == std::string::npos) next = value.size();
    const std::string word = value.substr(i, next - i);  // starts with its blank, except the first
    if (line + word.size() > 76 && !out.empty() && word[0] == ' ') {
      out += "\n";
      line = 0;
    }
    out += word;
    line += word.size();
    i = next;
  }
  return out;
}

// Adds the parsed addresses to one header: mailboxes for writable
// addresses, and whatever has no writable address as one empty group
// whose name carries those texts, so that nothing of the field is dropped.
void AddAddresses(GMimeMessage* message, GMimeAddressType type, const char* header_name, const std::u16string& text) {
  const auto parsed = detail::ParseAddressText(text);
  if (parsed.empty()) return;
  InternetAddressList* list = g_mime_message_get_addresses(message, type);
  // The mailboxes again, for a header that also holds a group; each one
  // added to a list costs a signal connection, so they are only listed
  // apart when that group is there.
  std::vector<ObjectRef> mailbox_refs;
  std::u16string leftover;
  for (const auto& a : parsed) {
    if (!a.address.empty() && detail::IsWritableAddress(a.address)) {
      InternetAddress* mailbox = internet_address_mailbox_new(a.name.empty() ? nullptr : U8(a.name).c_str(),
                                                              U8(a.address).c_str());
      internet_address_list_add(list, mailbox);
      mailbox_refs.emplace_back(mailbox);
      continue;
    }
    std::u16string piece = a.name;
    if (!a.address.empty()) piece += (piece.empty() ? u"" : u" ") + a.address;
    if (piece.empty()) continue;
    if (!leftover.empty()) leftover += u", ";
    leftover += piece;
  }
  if (leftover.empty()) return;
  InternetAddressList* mailboxes = internet_address_list_new();
  ObjectRef mailboxes_ref(mailboxes);
  for (const ObjectRef& mailbox : mailbox_refs) internet_address_list_add(mailboxes, INTERNET_ADDRESS(mailbox.p));
  // GMime would write a non-ASCII group name as an encoded word glued to
  // its ":", which strict readers refuse; the header's text is formed here
  // with a blank before the ":" instead.
  InternetAddress* group = internet_address_group_new(U8(leftover).c_str());
  internet_address_list_add(list, group);
  g_object_unref(group);
  GMimeFormatOptions* options = g_mime_format_options_get_default();
  std::string value;
  if (internet_address_list_length(mailboxes) > 0) {
    char* m = internet_address_list_to_string(mailboxes, options, TRUE);
    value = std::string(m) + ", ";
    g_free(m);
  }
  char* phrase = g_mime_utils_header_encode_phrase(options, U8(leftover).c_str(), "utf-8");
  value += std::string(phrase) + " :;";
  g_free(phrase);
  GMimeHeader* header = g_mime_header_list_get_header(g_mime_object_get_header_list(GMIME_OBJECT(message)), header_name);
  if (header) g_mime_header_set_raw_value(header, (" " + FoldHeaderValue(value, std::strlen(header_name) + 2) + "\n").c_str());
}

// Unix line ends inside; GMime writes CR LF on output.
std::u16string NormalizeNewlines(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r') {
      out += u'\n';
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

struct Body {
  std::string subtype;  // "plain" or "html"
  std::u16string text;
};

Body ReadBody(const std::u16string& bodypath, const std::u16string& bodytype) {
  Body body{"plain", u""};
  if (bodypath.empty()) return body;
  std::string bytes;
  if (!ReadWholeFile(U8(bodypath), &bytes))
    throw SystemException(u"System.IO.FileNotFoundException", u"Could not find file '" + bodypath + u"'.");
  std::u16string kind = bodytype;
  for (auto& c : kind)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  if (kind == u"rtf") {
    // The RTF may have been spooled as bytes or as text of any encoding;
    // text that is not RTF at all is taken as the body's plain text.
    std::string rtf;
    if (bytes.rfind("{\\rtf", 0) == 0) {
      rtf = bytes;
    } else {
      const std::u16string decoded = dotnet::DecodeBodyText(bytes);
      if (decoded.rfind(u"{\\rtf", 0) == 0) rtf = CString(decoded).ToAnsi();
      else body.text = decoded;
    }
    if (!rtf.empty()) {
      std::u16string html;
      if (RtfExtractEncapsulatedHtml(rtf, html)) {
        body.subtype = "html";
        body.text = html;
      } else {
        body.text = RtfToPlainText(rtf);
      }
    }
  } else {
    body.text = dotnet::DecodeBodyText(bytes);
    if (kind == u"html") body.subtype = "html";
  }
  body.text = NormalizeNewlines(body.text);
  return body;
}

// ASCII text with short lines goes as it is (7bit, CR LF written by the
// formatter); anything else as base64 of the UTF-8 text in its canonical
// form, lines ended by CR LF.
GMimeObject* MakeBodyPart(const Body& body) {
  GMimeTextPart* part = g_mime_text_part_new_with_subtype(body.subtype.c_str());
  bool seven_bit = true;
  size_t line = 0;
  for (char16_t c : body.text) {
    if (c == u'\n') { line = 0; continue; }
    if (c >= 0x80 || (c < 0x20 && c != u'\t') || ++line > 900) { seven_bit = false; break; }
  }
  std::string utf8;
  if (seven_bit) {
    utf8 = U8(body.text);
  } else {
    std::u16string crlf;
    crlf.reserve(body.text.size() + body.text.size() / 32);
    for (char16_t c : body.text) {
      if (c == u'\n') crlf += u'\r';
      crlf += c;
    }
    utf8 = U8(crlf);
  }
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(utf8.data(), utf8.size());
  GMimeDataWrapper* content = g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT);
  g_mime_part_set_content(GMIME_PART(part), content);
  g_object_unref(content);
  g_object_unref(stream);
  g_mime_text_part_set_charset(part, "utf-8");
  g_mime_part_set_content_encoding(GMIME_PART(part),
                                   seven_bit ? GMIME_CONTENT_ENCODING_7BIT : GMIME_CONTENT_ENCODING_BASE64);
  return GMIME_OBJECT(part);
}

std::vector<std::u16string> SplitAttachmentPaths(const std::u16string& list) {
  std::vector<std::u16string> paths;
  std::u16string cur;
  for (char16_t c : list) {
    if (c == u';') {
      if (!detail::Trim(cur).empty()) paths.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!detail::Trim(cur).empty()) paths.push_back(cur);
  return paths;
}

// ";\n\tname*0*=UTF-8''...;\n\tname*1*=..." (RFC 2231): the UTF-8 bytes of
// the value percent-encoded, in segments that never split a character.
std::string Rfc2231Parameter(const char* attribute, const std::u16string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::vector<std::string> chars;  // encoded form of each character
  const std::string utf8 = U8(value);
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::string enc;
    for (size_t k = i; k < i + len && k < utf8.size(); ++k) {
      const auto b = static_cast<unsigned char>(utf8[k]);
      const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                         std::strchr("!#$&+-.^_`|~", b) != nullptr;
      if (plain && b != 0) enc += static_cast<char>(b);
      else { enc += '%'; enc += kHex[b >> 4]; enc += kHex[b & 15]; }
    }
    chars.push_back(enc);
    i += len;
  }
  std::string out;
  size_t next = 0;
  for (int segment = 0; next < chars.size(); ++segment) {
    std::string line = std::string(attribute) + "*" + std::to_string(segment) + "*=";
    if (segment == 0) line += "UTF-8''";
    do {
      line += chars[next++];
    } while (next < chars.size() && line.size() + chars[next].size() < 70);
    out += ";\n\t" + line;
  }
  return out + "\n";
}

GMimeObject* MakeAttachmentPart(const std::u16string& path) {
  GError* error = nullptr;
  GMimeStream* stream = g_mime_stream_fs_open(U8(path).c_str(), O_RDONLY, 0, &error);
  if (!stream) {
    if (error) g_error_free(error);
    throw SystemException(u"System.IO.FileNotFoundException", u"Could not find file '" + path + u"'.");
  }
  GMimePart* part = g_mime_part_new_with_type("application", "octet-stream");
  GMimeDataWrapper* content = g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT);
  g_mime_part_set_content(part, content);
  g_object_unref(content);
  g_object_unref(stream);
  const size_t slash = path.rfind(u'/');
  const std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
  g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
  g_mime_object_set_disposition(GMIME_OBJECT(part), "attachment");
  if (std::all_of(name.begin(), name.end(), [](char16_t c) { return c >= 0x20 && c < 0x7F; })) {
    g_mime_part_set_filename(part, U8(name).c_str());
  } else {
    // GMime may cut a UTF-8 sequence between two RFC 2231 segments, which
    // strict readers refuse; the parameter is written here instead, cut
    // only between characters.
    GMimeHeader* header = g_mime_header_list_get_header(g_mime_object_get_header_list(GMIME_OBJECT(part)),
                                                        "Content-Disposition");
    if (header) g_mime_header_set_raw_value(header, (" attachment" + Rfc2231Parameter("filename", name)).c_str());
  }
  return GMIME_OBJECT(part);
}

void SetDate(GMimeMessage* message, const std::u16string& emldate) {
  int64_t when = static_cast<int64_t>(std::time(nullptr));
  if (const auto parsed = dotnet::ParseDateTimeEnUs(emldate)) when = dotnet::ParsedToUnixAsLocal(*parsed);
  GDateTime* date = g_date_time_new_from_unix_local(when);
  if (!date) date = g_date_time_new_now_local();
  g_mime_message_set_date(message, date);
  g_date_time_unref(date);
}

// The one output form of every message: CR LF line ends, RFC 2231
// parameters. The caller frees the options.
GMimeFormatOptions* NewOutputFormat() {
  GMimeFormatOptions* options = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
  g_mime_format_options_set_param_encoding_method(options, GMIME_PARAM_ENCODING_METHOD_RFC2231);
  return options;
}

// The message's bytes, exactly as WriteMessageFile puts them in the file.
std::string MessageBytes(GMimeMessage* message) {
  GMimeStream* stream = g_mime_stream_mem_new();
  GMimeFormatOptions* options = NewOutputFormat();
  const ssize_t written = g_mime_object_write_to_stream(GMIME_OBJECT(message), options, stream);
  g_mime_format_options_free(options);
  std::string bytes;
  if (written >= 0) {
    const GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    bytes.assign(reinterpret_cast<const char*>(array->data), array->len);
  }
  g_object_unref(stream);
  if (written < 0) throw SystemException(u"System.IO.IOException", u"Could not write the message text.");
  return bytes;
}

// Writes the message under a temporary name in the target's folder and
// renames it into place, so a failure never leaves a half-written file.
// The text is made in memory and written in one go: GMime's file streams
// retry a write the disk refuses for ever (a full disk hung the export),
// where one write of our own fails at once with the system's reason.
void WriteMessageFile(GMimeMessage* message, const std::u16string& emlpath) {
  const std::string bytes = MessageBytes(message);
  if (WriteFileAtomically(CString(emlpath), bytes)) return;
  const int err = errno;
  throw SystemException(err == ENOENT || err == ENOTDIR ? u"System.IO.DirectoryNotFoundException" : u"System.IO.IOException",
                        u"Could not write the file '" + emlpath + u"': " + CString::FromUtf8(std::strerror(err)).str() +
                            u".");
}

}  // namespace

namespace {

// Header texts come from record values: a line end or another control
// character in them would end the header early (and could start a header
// of its own), so each run of line ends and each control becomes a blank.
std::u16string OneLine(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      if (out.empty() || out.back() != u' ') out += u' ';
      while (i + 1 < text.size() && (text[i + 1] == u'\r' || text[i + 1] == u'\n')) ++i;
    } else if ((c < 0x20 && c != u'\t') || c == 0x7F) {
      out += u' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

namespace {

// The message of the nine texts (see mail_mime.h); the caller unrefs it.
// Throws as ShowDialog does for a body or attachment file that cannot be
// read, before anything is built.
GMimeMessage* BuildMessage(const std::u16string& bodypath, const std::u16string& emlfrom, const std::u16string& emlto,
                           const std::u16string& emlcc, const std::u16string& emlbcc, const std::u16string& emldate,
                           const std::u16string& bodytype, const std::u16string& attchments,
                           const std::u16string& subject) {
  EnsureGMime();
  // Everything that can fail on input is read before the message is built.
  const Body body = ReadBody(bodypath, bodytype);
  const std::vector<std::u16string> attachment_paths = SplitAttachmentPaths(attchments);

  GMimeMessage* message = g_mime_message_new(TRUE);
  ObjectRef message_ref(message);
  AddAddresses(message, GMIME_ADDRESS_TYPE_FROM, "From", OneLine(emlfrom));
  AddAddresses(message, GMIME_ADDRESS_TYPE_TO, "To", OneLine(emlto));
  AddAddresses(message, GMIME_ADDRESS_TYPE_CC, "Cc", OneLine(emlcc));
  AddAddresses(message, GMIME_ADDRESS_TYPE_BCC, "Bcc", OneLine(emlbcc));
  const std::u16string subject_line = OneLine(subject);
  if (!subject_line.empty()) g_mime_message_set_subject(message, U8(subject_line).c_str(), "utf-8");
  SetDate(message, emldate);
  char* id = g_mime_utils_generate_message_id("tarnwell.invalid");
  g_mime_message_set_message_id(message, id);
  g_free(id);

  GMimeObject* body_part = MakeBodyPart(body);
  if (attachment_paths.empty()) {
    g_mime_message_set_mime_part(message, body_part);
    g_object_unref(body_part);
  } else {
    GMimeMultipart* mixed = g_mime_multipart_new_with_subtype("mixed");
    ObjectRef mixed_ref(mixed);
    g_mime_multipart_add(mixed, body_part);
    g_object_unref(body_part);
    for (const auto& path : attachment_paths) {
      GMimeObject* part = MakeAttachmentPart(path);
      g_mime_multipart_add(mixed, part);
      g_object_unref(part);
    }
    g_mime_message_set_mime_part(message, GMIME_OBJECT(mixed));
  }
  message_ref.p = nullptr;  // handed to the caller
  return message;
}

}  // namespace

void Mime::ShowDialog(const std::u16string& emlpath, const std::u16string& bodypath, const std::u16string& emlfrom,
                      const std::u16string& emlto, const std::u16string& emlcc, const std::u16string& emlbcc,
                      const std::u16string& emldate, const std::u16string& bodytype,
                      const std::u16string& attchments, const std::u16string& subject) {
  if (emlpath.empty()) throw dotnet::ArgumentException(u"Empty path name is not legal.", u"path");
  GMimeMessage* message =
      BuildMessage(bodypath, emlfrom, emlto, emlcc, emlbcc, emldate, bodytype, attchments, subject);
  ObjectRef message_ref(message);
  WriteMessageFile(message, emlpath);
}

std::string Mime::MessageText(const std::u16string& bodypath, const std::u16string& emlfrom,
                              const std::u16string& emlto, const std::u16string& emlcc, const std::u16string& emlbcc,
                              const std::u16string& emldate, const std::u16string& bodytype,
                              const std::u16string& attchments, const std::u16string& subject) {
  GMimeMessage* message =
      BuildMessage(bodypath, emlfrom, emlto, emlcc, emlbcc, emldate, bodytype, attchments, subject);
  ObjectRef message_ref(message);
  return MessageBytes(message);
}

}  // namespace orlimb::Mail
