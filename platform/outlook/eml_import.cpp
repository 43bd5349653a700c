// EML import through GMime 3.
#include "platform/outlook/eml_import.h"

#include <fcntl.h>
#include <gmime/gmime.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/base/CString.h"
#include "platform/base/file.h"
#include "platform/base/filetime.h"
#include "platform/outlook/mapi_entryid.h"

namespace {
constexpr int kMaxNesting = 16;
constexpr size_t kMaxHeaderBytes = 1 << 20;

void InitGMimeOnce() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// A header value as one line: control characters (CR and LF among them)
// become blanks, so a value can never start a header of its own later.
std::u16string OneLine(const char* utf8) {
  if (!utf8) return u"";
  std::u16string s = Utf8ToUtf16(utf8);
  for (auto& c : s)
    if (c < 0x20 || c == 0x7F) c = u' ';
  return s;
}

// Bytes in a declared charset to UTF-8. An unknown or wrong label falls
// back to UTF-8 when the bytes are valid UTF-8, else to windows-1252.
std::string ToUtf8(const GByteArray* bytes, const char* charset) {
  if (!bytes || bytes->len == 0) return "";
  const char* data = reinterpret_cast<const char*>(bytes->data);
  gsize len = bytes->len;
  if (charset && *charset) {
    const char* name = g_mime_charset_iconv_name(charset);
    if (g_ascii_strcasecmp(name, "UTF-8") != 0 && g_ascii_strcasecmp(name, "utf8") != 0) {
      gsize written = 0;
      GError* err = nullptr;
      gchar* out = g_convert_with_fallback(data, static_cast<gssize>(len), "UTF-8", name, "\xEF\xBF\xBD", nullptr,
                                           &written, &err);
      if (out) {
        std::string r(out, written);
        g_free(out);
        return r;
      }
      if (err) g_error_free(err);
    }
  }
  if (g_utf8_validate(data, static_cast<gssize>(len), nullptr)) return std::string(data, len);
  gsize written = 0;
  gchar* out = g_convert_with_fallback(data, static_cast<gssize>(len), "UTF-8", "WINDOWS-1252", "?", nullptr,
                                       &written, nullptr);
  if (!out) {
    gchar* valid = g_utf8_make_valid(data, static_cast<gssize>(len));
    std::string r(valid);
    g_free(valid);
    return r;
  }
  std::string r(out, written);
  g_free(out);
  return r;
}

uint64_t FiletimeOf(GDateTime* dt) {
  if (!dt) return 0;
  gint64 unix_seconds = g_date_time_to_unix(dt);
  gint usec = g_date_time_get_microsecond(dt);
  uint64_t filetime = UnixSecondsToFiletime(unix_seconds);
  return filetime == 0 ? 0 : filetime + static_cast<uint64_t>(usec) * 10;
}

struct Mailbox {
  std::u16string name, address;
};

void CollectMailboxes(InternetAddressList* list, std::vector<Mailbox>& out) {
  if (!list) return;
  int n = internet_address_list_length(list);
  for (int i = 0; i < n && out.size() < 10000; ++i) {
    InternetAddress* ia = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(ia)) {
      CollectMailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia)), out);
    } else if (INTERNET_ADDRESS_IS_MAILBOX(ia)) {
      Mailbox mb;
      mb.name = OneLine(internet_address_get_name(ia));
      mb.address = OneLine(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia)));
      if (!mb.address.empty() || !mb.name.empty()) out.push_back(mb);
    }
  }
}

GByteArray* DecodedContent(GMimePart* part, GMimeStream** holder) {
  *holder = nullptr;
  GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
  if (!wrapper) return nullptr;
  GMimeStream* mem = g_mime_stream_mem_new();
  g_mime_data_wrapper_write_to_stream(wrapper, mem);
  *holder = mem;
  return g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
}

class Importer {
 public:
  explicit Importer(std::string* error) : error_(error) {}
  bool failed = false;

  void ImportMessage(GMimeMessage* msg, CMapiMessage& m, const std::string& raw_headers, int depth) {
    std::u16string cls = m.MessageClass();
    m.recipients.clear();
    m.attachments.clear();
    for (uint32_t tag : {PidTagBody, PidTagHtml, PidTagRtfCompressed, PidTagNativeBody, PidTagRtfInSync})
      m.props.Remove(tag);
    m.props.SetString(PidTagMessageClass, cls.empty() ? u"IPM.Note" : cls);
    m.SetSubject(OneLine(g_mime_message_get_subject(msg)));

    std::vector<Mailbox> from;
    CollectMailboxes(g_mime_message_get_from(msg), from);
    if (from.empty()) CollectMailboxes(g_mime_message_get_sender(msg), from);
    if (!from.empty()) SetSender(m, from.front());

    static const std::pair<GMimeAddressType, int32_t> kTypes[] = {
        {GMIME_ADDRESS_TYPE_TO, MAPI_TO}, {GMIME_ADDRESS_TYPE_CC, MAPI_CC}, {GMIME_ADDRESS_TYPE_BCC, MAPI_BCC}};
    for (const auto& [gtype, mtype] : kTypes) {
      std::vector<Mailbox> boxes;
      CollectMailboxes(g_mime_message_get_addresses(msg, gtype), boxes);
      for (const auto& b : boxes) m.recipients.push_back(CMapiRecipient::Make(mtype, b.name, b.address, u"SMTP"));
    }
    m.UpdateDisplayRecipients();

    uint64_t sent = FiletimeOf(g_mime_message_get_date(msg));
    uint64_t received = ReceivedTime(msg);
    if (sent) m.props.SetTime(PidTagClientSubmitTime, sent);
    if (received || sent) m.props.SetTime(PidTagMessageDeliveryTime, received ? received : sent);

#if defined(__GNUC__) && !defined(__clang__)
    // GCC 12 false positive: "literal" + std::u16string&&, once inlined, is
    // taken for an overlapping memcpy of 2^63 bytes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    if (const char* id = g_mime_message_get_message_id(msg); id && *id)
      m.props.SetString(PidTagInternetMessageId, u"<" + OneLine(id) + u">");
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    if (const char* reply = g_mime_object_get_header(GMIME_OBJECT(msg), "In-Reply-To"); reply && *reply)
      m.props.SetString(PidTagInReplyToId, OneLine(reply));
    if (!raw_headers.empty()) m.props.SetString(PidTagTransportMessageHeaders, Utf8ToUtf16(raw_headers));

    GMimeObject* body = g_mime_message_get_mime_part(msg);
    if (body) Walk(body, m, depth);
    if (!html_.empty()) {
      m.props.SetBinary(PidTagHtml, std::vector<uint8_t>(html_.begin(), html_.end()));
      m.props.SetLong(PidTagInternetCodepage, 65001);
    }
    if (have_text_) m.props.SetString(PidTagBody, Utf8ToUtf16(text_));
    m.props.SetLong(PidTagNativeBody, !html_.empty() ? 3 : 1);
    for (auto& a : m.attachments) {
      // A part the HTML body shows by its content id stays out of the list.
      std::u16string cid = a.props.GetString(PidTagAttachContentId);
      if (!cid.empty() && html_.find(Utf16ToUtf8(u"cid:" + cid)) != std::string::npos)
        a.props.SetBool(PidTagAttachmentHidden, true);
    }
  }

 private:
  void SetSender(CMapiMessage& m, const Mailbox& b) {
    std::u16string name = b.name.empty() ? b.address : b.name;
    auto entry = MakeOneOffEntryId(name, u"SMTP", b.address);
    auto key = MakeSearchKey(u"SMTP", b.address);
    m.props.SetString(PidTagSenderName, name);
    m.props.SetString(PidTagSenderEmailAddress, b.address);
    m.props.SetString(PidTagSenderAddressType, u"SMTP");
    m.props.SetBinary(PidTagSenderEntryId, entry);
    m.props.SetBinary(PidTagSenderSearchKey, key);
    m.props.SetString(PidTagSentRepresentingName, name);
    m.props.SetString(PidTagSentRepresentingEmailAddress, b.address);
    m.props.SetString(PidTagSentRepresentingAddressType, u"SMTP");
    m.props.SetBinary(PidTagSentRepresentingEntryId, entry);
    m.props.SetBinary(PidTagSentRepresentingSearchKey, key);
  }

  // The date of the newest Received header (the text after its last ';').
  uint64_t ReceivedTime(GMimeMessage* msg) {
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(msg));
    int n = g_mime_header_list_get_count(headers);
    for (int i = 0; i < n; ++i) {
      GMimeHeader* h = g_mime_header_list_get_header_at(headers, i);
      if (g_ascii_strcasecmp(g_mime_header_get_name(h), "Received") != 0) continue;
      const char* value = g_mime_header_get_value(h);
      const char* semi = value ? std::strrchr(value, ';') : nullptr;
      if (!semi) return 0;
      GDateTime* dt = g_mime_utils_header_decode_date(semi + 1);
      uint64_t ft = FiletimeOf(dt);
      if (dt) g_date_time_unref(dt);
      return ft;
    }
    return 0;
  }

  void Walk(GMimeObject* obj, CMapiMessage& m, int depth) {
    if (++parts_ > 10000) return;  // a bound that does not come from the data
    if (GMIME_IS_MULTIPART(obj)) {
      GMimeMultipart* mp = GMIME_MULTIPART(obj);
      int n = g_mime_multipart_get_count(mp);
      for (int i = 0; i < n; ++i) Walk(g_mime_multipart_get_part(mp, i), m, depth);
      return;
    }
    if (GMIME_IS_MESSAGE_PART(obj)) {
      GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
      if (!inner) return;
      CMapiAttachment a;
      a.embedded = std::make_unique<CMapiMessage>();
      a.embedded->props.SetString(PidTagMessageClass, u"IPM.Note");
      if (depth < kMaxNesting) {
        Importer sub(error_);
        char* headers = g_mime_object_get_headers(GMIME_OBJECT(inner), nullptr);
        sub.ImportMessage(inner, *a.embedded, headers ? headers : "", depth + 1);
        g_free(headers);
        if (sub.failed) failed = true;
        a.embedded->UpdateDisplayRecipients();
      }
      a.props.SetLong(PidTagAttachMethod, ATTACH_EMBEDDED_MSG);
      std::u16string subject = a.embedded->Subject();
      a.props.SetString(PidTagDisplayName, subject.empty() ? u"Untitled Attachment" : subject);
      a.props.SetString(PidTagAttachMimeTag, u"message/rfc822");
      a.props.SetLong(PidTagRenderingPosition, -1);
      m.attachments.push_back(std::move(a));
      return;
    }
    if (!GMIME_IS_PART(obj)) return;
    GMimePart* part = GMIME_PART(obj);
    GMimeContentType* ct = g_mime_object_get_content_type(obj);
    const char* filename = g_mime_part_get_filename(part);
    bool is_attachment = g_mime_part_is_attachment(part) || (filename && *filename);
    bool is_plain = ct && g_mime_content_type_is_type(ct, "text", "plain");
    bool is_html = ct && g_mime_content_type_is_type(ct, "text", "html");
    GMimeStream* holder = nullptr;
    GByteArray* bytes = DecodedContent(part, &holder);
    const char* charset = g_mime_object_get_content_type_parameter(obj, "charset");
    if (!is_attachment && is_plain && !have_text_) {
      text_ = ToUtf8(bytes, charset);
      have_text_ = true;
    } else if (!is_attachment && is_html && html_.empty()) {
      html_ = ToUtf8(bytes, charset);
      if (html_.empty()) html_ = " ";
    } else {
      AddAttachment(obj, part, ct, filename, bytes, m);
    }
    if (holder) g_object_unref(holder);
  }

  void AddAttachment(GMimeObject* obj, GMimePart*, GMimeContentType* ct, const char* filename, GByteArray* bytes,
                     CMapiMessage& m) {
    uint64_t size = bytes ? bytes->len : 0;
    std::u16string name = OneLine(filename);
    if (!MapiAttachmentSizeAllowed(size)) {
      failed = true;
      if (error_ && error_->empty())
        *error_ = "the attachment \"" + Utf16ToUtf8(name) + "\" holds 2 GiB or more; the item cannot hold it";
      return;
    }
    CMapiAttachment a;
    std::u16string mime;
    if (ct) {
      gchar* type = g_mime_content_type_get_mime_type(ct);
      if (type) {
        mime = OneLine(type);
        g_free(type);
      }
    }
    if (name.empty()) {
      // A part without a name is named after its type, as mail readers do.
      name = u"attachment" + std::u16string(1, u'0' + static_cast<char16_t>(m.attachments.size() % 10));
      if (mime == u"text/plain") name += u".txt";
      else if (mime == u"text/html") name += u".htm";
      else name += u".dat";
    }
    size_t dot = name.rfind(u'.');
    a.props.SetLong(PidTagAttachMethod, ATTACH_BY_VALUE);
    a.props.SetString(PidTagAttachLongFilename, name);
    a.props.SetString(PidTagAttachFilename, name);
    a.props.SetString(PidTagDisplayName, name);
    a.props.SetString(PidTagAttachExtension, dot == std::u16string::npos ? u"" : name.substr(dot));
    if (!mime.empty()) a.props.SetString(PidTagAttachMimeTag, mime);
    if (const char* cid = g_mime_object_get_content_id(obj); cid && *cid)
      a.props.SetString(PidTagAttachContentId, OneLine(cid));
    if (const char* loc = g_mime_object_get_header(obj, "Content-Location"); loc && *loc)
      a.props.SetString(PidTagAttachContentLocation, OneLine(loc));
    a.props.SetLong(PidTagRenderingPosition, -1);
    a.props.SetLong(PidTagAttachSize, static_cast<int32_t>(size));
    std::vector<uint8_t> data;
    if (bytes && bytes->len) data.assign(bytes->data, bytes->data + bytes->len);
    a.data = CMapiByteSource::FromBytes(std::move(data));
    m.attachments.push_back(std::move(a));
  }

  std::string* error_;
  std::string text_, html_;
  bool have_text_ = false;
  int parts_ = 0;
};

// The header block of the file as it stands (up to the first empty line).
std::string ReadHeaderBlock(const char* data, size_t size) {
  size_t limit = size < kMaxHeaderBytes ? size : kMaxHeaderBytes;
  std::string_view view(data, limit);
  size_t end = view.find("\r\n\r\n");
  size_t end_lf = view.find("\n\n");
  if (end == std::string_view::npos || (end_lf != std::string_view::npos && end_lf < end)) {
    end = end_lf == std::string_view::npos ? limit : end_lf + 1;
  } else {
    end += 2;
  }
  std::string block(view.substr(0, end));
  if (!g_utf8_validate(block.data(), static_cast<gssize>(block.size()), nullptr)) {
    gchar* out = g_convert_with_fallback(block.data(), static_cast<gssize>(block.size()), "UTF-8", "WINDOWS-1252",
                                         "?", nullptr, nullptr, nullptr);
    if (out) {
      block = out;
      g_free(out);
    }
  }
  return block;
}

bool ImportFromStream(GMimeStream* stream, const std::string& raw_headers, CMapiMessage* message, std::string* error) {
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  if (!msg) {
    if (error) *error = "the file holds no mail message";
    return false;
  }
  CMapiMessage result;
  result.props = message->props;
  Importer importer(error);
  importer.ImportMessage(msg, result, raw_headers, 0);
  g_object_unref(msg);
  if (importer.failed) return false;
  *message = std::move(result);
  return true;
}
}  // namespace

bool ImportEmlBytes(const std::string& bytes, CMapiMessage* message, std::string* error) {
  InitGMimeOnce();
  if (error) error->clear();
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
  bool ok = ImportFromStream(stream, ReadHeaderBlock(bytes.data(), bytes.size()), message, error);
  g_object_unref(stream);
  return ok;
}

bool ImportEmlFile(const std::string& path_utf8, CMapiMessage* message, std::string* error) {
  InitGMimeOnce();
  if (error) error->clear();
  // A FIFO or device would block the open or the first read forever.
  std::string why;
  if (!IsRegularFileOrLinkToOne(path_utf8, &why)) {
    if (error) *error = "cannot open " + path_utf8 + ": " + why;
    return false;
  }
  int fd = ::open(path_utf8.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = "cannot open " + path_utf8 + ": " + std::strerror(errno);
    return false;
  }
  // The buffer only as large as the file: a megabyte cleared per message
  // was a good share of an export's time.
  struct stat info{};
  const size_t file_size = ::fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<size_t>(info.st_size) : 0;
  std::string head(file_size < kMaxHeaderBytes ? file_size : kMaxHeaderBytes, '\0');
  ssize_t got = ::pread(fd, head.data(), head.size(), 0);
  head.resize(got > 0 ? static_cast<size_t>(got) : 0);
  GMimeStream* stream = g_mime_stream_fs_new(fd);  // owns fd from here
  bool ok = ImportFromStream(stream, ReadHeaderBlock(head.data(), head.size()), message, error);
  g_object_unref(stream);
  return ok;
}
