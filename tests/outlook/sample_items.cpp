#include "sample_items.h"

#include "outlook_test_util.h"

namespace tw_outlook_test {

const std::vector<std::string>& SampleKinds() {
  static const std::vector<std::string> kinds = {"mail", "contact", "appointment", "task",
                                                 "note", "activity", "distlist", "post"};
  return kinds;
}

std::u16string ClassOfSample(const std::string& kind) {
  if (kind == "contact") return u"IPM.Contact";
  if (kind == "appointment") return u"IPM.Appointment";
  if (kind == "task") return u"IPM.Task";
  if (kind == "note") return u"IPM.StickyNote";
  if (kind == "activity") return u"IPM.Activity";
  if (kind == "distlist") return u"IPM.DistList";
  if (kind == "post") return u"IPM.Post";
  return u"IPM.Note";
}

std::filesystem::path WriteSampleEml(const std::filesystem::path& dir) {
  std::string eml =
      "From: =?UTF-8?B?SsO8cmdlbiBNw7xsbGVy?= <juergen@example.com>\r\n"
      "To: Ann Lee <ann@example.com>, bob@example.org\r\n"
      "Cc: \"Carl, Jr.\" <carl@example.net>\r\n"
      "Subject: =?UTF-8?Q?Quarterly_r=C3=A9sum=C3=A9_<&>?=\r\n"
      "Date: Tue, 04 Mar 2025 14:05:00 +0100\r\n"
      "Message-ID: <abc.123@example.com>\r\n"
      "Received: from mx.example.com by mail.example.com; Tue, 04 Mar 2025 13:06:10 +0000\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
      "\r\n"
      "--outer\r\n"
      "Content-Type: multipart/alternative; boundary=\"alt\"\r\n"
      "\r\n"
      "--alt\r\n"
      "Content-Type: text/plain; charset=iso-8859-1\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n"
      "\r\n"
      "Gr=FC=DFe from the plain body\r\n"
      "--alt\r\n"
      "Content-Type: text/html; charset=utf-8\r\n"
      "\r\n"
      "<html><body><p>Gr\xC3\xBC\xC3\x9F" "e from the <b>HTML</b> body</p></body></html>\r\n"
      "--alt--\r\n"
      "--outer\r\n"
      "Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
      "Content-Disposition: attachment; filename=\"data.bin\"\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "\r\n"
      "AAECAwQFBgcICf8=\r\n"
      "--outer\r\n"
      "Content-Type: message/rfc822\r\n"
      "\r\n"
      "From: inner@example.com\r\n"
      "To: outer@example.com\r\n"
      "Subject: Inner message\r\n"
      "Date: Mon, 03 Mar 2025 10:00:00 +0000\r\n"
      "Content-Type: text/plain; charset=us-ascii\r\n"
      "\r\n"
      "Inner body text\r\n"
      "--outer--\r\n";
  auto path = dir / "sample.eml";
  WriteFile(path, eml);
  return path;
}

std::filesystem::path WriteSampleAttachment(const std::filesystem::path& dir) {
  auto path = dir / "report <1>.txt";
  WriteFile(path, "attachment bytes \x01\x02\x03 end");
  return path;
}

SampleItem FillSample(const std::string& kind, IRdoMailWrap& item, const std::filesystem::path& dir) {
  SampleItem s;
  s.kind = kind;
  s.message_class = ClassOfSample(kind);
  const DATE kDate = 45720.5;  // 2025-03-04 12:00 local
  if (kind == "mail") {
    item.ImportEmlFile(CString(WriteSampleEml(dir).u16string()), _variant_t::Int(1024));
    s.subject = "Quarterly r\xC3\xA9sum\xC3\xA9 <&>";
    item.PutSubject18(CString::FromUtf8(s.subject));
    item.PutSubject40(CString::FromUtf8(s.subject));
    item.PutDate113(kDate);
    item.PutDate84(kDate);
    item.PutFlag111(1);
    item.PutFlag127(0);
    s.body = "Gr\xC3\xBC\xC3\x9F" "e from the plain body";
    s.attachment_names = {"data.bin", "report <1>.txt"};
    item.GetAttachments().Add(_variant_t(CString(WriteSampleAttachment(dir).u16string())));
    return s;
  }
  s.subject = kind + " subject \xE2\x82\xAC <tag> & \"quote\"";
  s.body = "Body of the " + kind + "\r\nsecond line <not a tag>";
  CString subject = CString::FromUtf8(s.subject);
  if (kind == "distlist") {
    IRdoDistListWrap dl = DistListFromObject(item);
    dl.PutSubject177(subject);
    dl.AddMember(u"Ann Lee", u"ann@example.com", u"SMTP");
    dl.AddMember(u"Bob", u"bob@example.org", u"SMTP");
    dl.PutFlag127(1);
    s.body.clear();
    return s;
  }
  item.PutSubject18(subject);
  item.PutSubject40(subject);
  if (kind == "contact") {
    IRdoContactWrap c = ContactFromObject(item);
    c.PutField254(u"Ann Lee");
    c.PutNamedProp81C2(u"Lee, Ann");
    c.PutGivenName(u"Ann");
    c.PutSurname(u"Lee");
    c.PutCompanyName(u"Acme <Corp>");
    c.PutField226(u"ann@example.com");
    c.PutField400(u"Ann Lee (ann@example.com)");
    c.PutBusinessTelephoneNumber(u"+1 555 0100");
    c.PutNamedProp8097(u"Springfield");
    c.PutText32(u"Business, VIP");
    c.PutBirthday(30000.0);
  } else if (kind == "appointment") {
    IRdoAppointmentWrap a = AppointmentFromObject(item);
    a.PutLocation(u"Room 4 & 5");
    item.PutDate113(kDate);
    a.PutStartDate(kDate);
    a.PutEndDate(kDate + 1.0 / 24);
  } else if (kind == "task") {
    IRdoTaskWrap t = TaskFromObject(item);
    t.PutDate203(kDate);
    t.PutDueDate(kDate + 2);
    item.PutText105(u"Boss <boss@example.com>");
    t.PutFlag205(0);
  } else if (kind == "note") {
    item.PutDate113(kDate);
    item.PutDate43(kDate);
    item.PutDate84(kDate);
  } else if (kind == "activity") {
    IRdoActivityWrap a = ActivityFromObject(item);
    item.PutDate113(kDate);
    item.PutDate84(kDate);
    a.PutDate188(kDate);
  } else {  // post
    item.PutDate113(kDate);
  }
  item.PutTextBody(CString::FromUtf8(s.body));
  if (kind == "appointment") {
    item.GetAttachments().Add(_variant_t(CString(WriteSampleAttachment(dir).u16string())));
    s.attachment_names = {"report <1>.txt"};
  }
  item.PutFlag111(1);
  item.PutFlag127(1);
  return s;
}

}  // namespace tw_outlook_test
