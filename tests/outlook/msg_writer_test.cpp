// MSG writer: files of every item type open in msgconvert and olefile and
// show what we wrote; our own reading checks the layout the readers do
// not; the layout is compared with Outlook's own files.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "common/testdata.h"
#include "outlook_test_util.h"
#include "platform/outlook/msg_writer.h"
#include "platform/outlook/rdo.h"
#include "platform/outlook/rdo_state.h"
#include "sample_items.h"
#include "util/crc32.h"

using namespace tw_outlook_test;

namespace {
// Reads an EML on stdin and prints one "key<TAB>value" line per fact.
const char* kEmlFacts = R"PY(
import sys, email, hashlib
from email import policy
m = email.message_from_binary_file(sys.stdin.buffer, policy=policy.default)
def out(k, v): print(k + "\t" + str(v).replace("\n", "\\n").replace("\r", "\\r"))
out("subject", m.get("Subject", ""))
out("from", m.get("From", ""))
out("to", m.get("To", ""))
out("cc", m.get("Cc", ""))
for part in m.walk():
    if part.is_multipart(): continue
    fn = part.get_filename()
    ct = part.get_content_type()
    payload = part.get_payload(decode=True) or b""
    if fn:
        out("attachment", fn + "|" + str(len(payload)) + "|" + hashlib.sha1(payload).hexdigest())
    elif ct == "text/plain":
        out("text", payload.decode(part.get_content_charset() or "utf-8", "replace"))
    elif ct == "text/html":
        out("html", payload.decode(part.get_content_charset() or "utf-8", "replace"))
    elif ct == "message/rfc822":
        out("message", "yes")
)PY";

std::multimap<std::string, std::string> EmlFacts(const std::string& eml, const std::filesystem::path& dir) {
  WriteFile(dir / "facts.py", kEmlFacts);
  WriteFile(dir / "facts-in.eml", eml);
  std::string out;
  RunCommand(std::string(Python()) + " " + Quote((dir / "facts.py").string()) + " < " + Quote((dir / "facts-in.eml").string()),
      &out);
  std::multimap<std::string, std::string> facts;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    size_t tab = line.find('\t');
    if (tab != std::string::npos) facts.emplace(line.substr(0, tab), line.substr(tab + 1));
    start = end + 1;
  }
  return facts;
}

bool HasFact(const std::multimap<std::string, std::string>& facts, const std::string& key, const std::string& needle) {
  auto range = facts.equal_range(key);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second.find(needle) != std::string::npos) return true;
  return false;
}

std::filesystem::path WriteSample(const std::string& kind, const std::filesystem::path& dir, SampleItem* sample) {
  IRdoSessionWrap session;
  EXPECT_EQ(CreateSessionByName(u"Redemption.RDOSession", session), S_OK);
  auto path = dir / (kind + ".msg");
  IRdoMailWrap item = session.CreateMsgFileItem(CString(path.u16string()), _variant_t(CString(ClassOfSample(kind))),
                                                _variant_t::Int(3));
  *sample = FillSample(kind, item, dir);
  item.Save();
  return path;
}

uint32_t U32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(s[at + i])) << (8 * i);
  return v;
}

std::string Utf16Stream(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}
}  // namespace

TEST(MsgWriter, every_item_type_opens_in_msgconvert_and_olefile_with_our_values) {
  if (!HaveMsgconvert() || !HavePythonModule("olefile")) GTEST_SKIP() << "msgconvert or python3-olefile missing";
  auto dir = tw_test::ScratchDir();
  std::map<std::string, SampleItem> samples;
  std::string files;
  for (const std::string& kind : SampleKinds()) {
    auto path = WriteSample(kind, dir, &samples[kind]);
    ASSERT_TRUE(std::filesystem::exists(path)) << kind;
#if defined(__GNUC__) && !defined(__clang__)
    // GCC 12 false positive: "literal" + std::string&&, once inlined, is taken
    // for an overlapping memcpy of 2^63 bytes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    files += " " + Quote(path.filename().string());
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  }
  // One run of each reader over all files (each start costs a second).
  // olefile's own command line (Debian's package runs as olefile.olefile)
  // parses every file, prints its tree and checks its structure.
  std::string listing;
  EXPECT_EQ(RunCommand("cd " + Quote(dir.string()) + " && " + Python() + " -W ignore -m olefile.olefile -c" + files,
                                 &listing),
            0);
  size_t clsids = 0;
  for (size_t at = listing.find("{00020D0B-0000-0000-C000-000000000046}"); at != std::string::npos;
       at = listing.find("{00020D0B-0000-0000-C000-000000000046}", at + 1))
    ++clsids;
  EXPECT_EQ(clsids, samples.size()) << listing.substr(0, 3000);
  for (const char* bad : {"Error", "error", "incorrect", "Traceback"})
    EXPECT_EQ(listing.find(bad), std::string::npos) << bad;
  ASSERT_EQ(RunCommand("cd " + Quote(dir.string()) + " && msgconvert" + files, nullptr), 0);
  for (const auto& [kind, sample] : samples) {
    SCOPED_TRACE(kind);
    EXPECT_NE(listing.find(kind + ".msg\n"), std::string::npos);
    std::string eml = ReadFile(dir / (kind + ".eml"));
    ASSERT_FALSE(eml.empty());
    auto facts = EmlFacts(eml, dir);
    EXPECT_TRUE(HasFact(facts, "subject", sample.subject)) << eml.substr(0, 2000);
    if (!sample.body.empty()) {
      std::string first_line = sample.body.substr(0, sample.body.find('\r'));
      EXPECT_TRUE(HasFact(facts, "text", first_line)) << eml.substr(0, 3000);
    }
    for (const auto& name : sample.attachment_names) EXPECT_TRUE(HasFact(facts, "attachment", name + "|")) << name;
    if (kind == "mail") {
      EXPECT_TRUE(HasFact(facts, "from", "juergen@example.com"));
      EXPECT_TRUE(HasFact(facts, "to", "ann@example.com"));
      EXPECT_TRUE(HasFact(facts, "to", "bob@example.org"));
      EXPECT_TRUE(HasFact(facts, "cc", "carl@example.net"));
      EXPECT_TRUE(HasFact(facts, "attachment", "data.bin|11|"));
      EXPECT_TRUE(HasFact(facts, "html", "<b>HTML</b>"));
    }
  }
}

TEST(MsgWriter, our_reading_finds_the_layout_and_values_written) {
  auto dir = tw_test::ScratchDir();
  SampleItem sample;
  auto path = WriteSample("mail", dir, &sample);
  CfbFile f = ReadCfb(path);
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.root_clsid, std::string(reinterpret_cast<const char*>(CLSID_MailMessage.bytes), 16));
  // Top level: 32-byte header with 3 recipients and 3 attachments
  // (data.bin, the nested message, the added file).
  const std::string& top = f.entries["__properties_version1.0"].data;
  ASSERT_GE(top.size(), 32u);
  EXPECT_EQ((top.size() - 32) % 16, 0u);
  EXPECT_EQ(U32(top, 8), 3u);   // next recipient id
  EXPECT_EQ(U32(top, 12), 3u);  // next attachment id
  EXPECT_EQ(U32(top, 16), 3u);  // recipient count
  EXPECT_EQ(U32(top, 20), 3u);  // attachment count
  std::map<uint32_t, PropEntry> props;
  for (const auto& e : ParsePropertyStream(top, 32)) props[e.tag] = e;
  // A string's size is its stream plus the terminator; its stream has no NUL.
  std::u16string subject = Utf8ToUtf16(sample.subject);
  ASSERT_TRUE(props.count(PidTagSubject));
  EXPECT_EQ(props[PidTagSubject].value & 0xFFFFFFFF, subject.size() * 2 + 2);
  EXPECT_EQ(f.entries["__substg1.0_0037001F"].data, Utf16Stream(subject));
  EXPECT_TRUE(props.count(PidTagStoreSupportMask));
  EXPECT_EQ(props[PidTagStoreSupportMask].value, static_cast<uint64_t>(STORE_UNICODE_OK));
  // The sent flag cleared MSGFLAG_UNSENT; read stays set.
  EXPECT_EQ(props[PidTagMessageFlags].value & (MSGFLAG_UNSENT | MSGFLAG_READ), static_cast<uint64_t>(MSGFLAG_READ));
  // Recipients: 8-byte header, type and address.
  const std::string& r0 = f.entries["__recip_version1.0_#00000000/__properties_version1.0"].data;
  ASSERT_GE(r0.size(), 8u);
  EXPECT_EQ((r0.size() - 8) % 16, 0u);
  EXPECT_EQ(f.entries["__recip_version1.0_#00000000/__substg1.0_3003001F"].data, Utf16Stream(u"ann@example.com"));
  // The nested message: an attachment storage holding a message storage
  // with a 24-byte header and no name map of its own.
  std::string embedded = "__attach_version1.0_#00000001/__substg1.0_3701000D";
  ASSERT_TRUE(f.entries.count(embedded)) << "no embedded message storage";
  EXPECT_TRUE(f.entries[embedded].is_storage);
  const std::string& ep = f.entries[embedded + "/__properties_version1.0"].data;
  EXPECT_EQ((ep.size() - 24) % 16, 0u);
  EXPECT_EQ(U32(ep, 16), 1u);  // one recipient
  EXPECT_FALSE(f.entries.count(embedded + "/__nameid_version1.0"));
  bool object_entry = false;
  for (const auto& e : ParsePropertyStream(f.entries["__attach_version1.0_#00000001/__properties_version1.0"].data, 8))
    if (e.tag == PidTagAttachDataObject) object_entry = (e.value & 0xFFFFFFFF) == 0xFFFFFFFFu;
  EXPECT_TRUE(object_entry);
  // The attachment by value: bytes and size.
  EXPECT_EQ(f.entries["__attach_version1.0_#00000000/__substg1.0_37010102"].data,
            std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\xFF", 11));
}

TEST(MsgWriter, named_properties_resolve_through_the_name_map) {
  auto dir = tw_test::ScratchDir();
  SampleItem sample;
  auto path = WriteSample("contact", dir, &sample);
  CfbFile f = ReadCfb(path);
  ASSERT_TRUE(f.ok);
  const std::string& guids = f.entries["__nameid_version1.0/__substg1.0_00020102"].data;
  const std::string& entries = f.entries["__nameid_version1.0/__substg1.0_00030102"].data;
  const std::string& strings = f.entries["__nameid_version1.0/__substg1.0_00040102"].data;
  ASSERT_EQ(entries.size() % 8, 0u);
  // Find the ids of the "File As" (numeric) and "Keywords" (string) names.
  int file_under_id = -1, keywords_id = -1;
  for (size_t at = 0; at < entries.size(); at += 8) {
    uint32_t id_or_offset = U32(entries, at), index_kind = U32(entries, at + 4);
    uint32_t guid_index = (index_kind >> 1) & 0x7FFF, prop_index = index_kind >> 16;
    if (index_kind & 1) {
      ASSERT_LT(id_or_offset + 4, strings.size() + 1);
      uint32_t length = U32(strings, id_or_offset);
      if (guid_index == 2 && strings.substr(id_or_offset + 4, length) == Utf16Stream(u"Keywords"))
        keywords_id = 0x8000 + static_cast<int>(prop_index);
    } else if (guid_index >= 3) {
      std::string guid = guids.substr((guid_index - 3) * 16, 16);
      if (guid == std::string(reinterpret_cast<const char*>(PSETID_Address.bytes), 16) && id_or_offset == 0x8005)
        file_under_id = 0x8000 + static_cast<int>(prop_index);
    }
  }
  ASSERT_GE(file_under_id, 0x8000);
  ASSERT_GE(keywords_id, 0x8000);
  char name[64];
  std::snprintf(name, sizeof name, "__substg1.0_%04X001F", file_under_id);
  EXPECT_EQ(f.entries[name].data, Utf16Stream(u"Lee, Ann"));
  // Categories: a multi-valued text with a length stream and one stream per value.
  std::snprintf(name, sizeof name, "__substg1.0_%04X101F", keywords_id);
  EXPECT_EQ(f.entries[name].data.size(), 8u);
  EXPECT_EQ(f.entries[std::string(name) + "-00000001"].data, Utf16Stream(u"VIP") + std::string(2, '\0'));
}

TEST(MsgWriter, name_map_buckets_follow_the_scheme_outlook_files_use) {
  TW_REQUIRE_TESTDATA("outlook/58214_with_attachment.msg");
  // Outlook's own file: every entry sits in the bucket our formula gives.
  // The same formula places ours (checked by writing a string name).
  auto check = [](const std::filesystem::path& path) {
    CfbFile f = ReadCfb(path);
    ASSERT_TRUE(f.ok);
    const std::string& entries = f.entries["__nameid_version1.0/__substg1.0_00030102"].data;
    const std::string& strings = f.entries["__nameid_version1.0/__substg1.0_00040102"].data;
    int checked = 0;
    for (size_t at = 0; at + 8 <= entries.size(); at += 8) {
      uint32_t id = U32(entries, at), index_kind = U32(entries, at + 4);
      uint32_t kind = index_kind & 1, guid_index = (index_kind >> 1) & 0x7FFF;
      if (kind) {
        uint32_t length = U32(strings, id);
        std::string name = strings.substr(id + 4, length);
        id = Crc32(name.data(), name.size(), 0);
      }
      char stream[64];
      std::snprintf(stream, sizeof stream, "__nameid_version1.0/__substg1.0_%04X0102",
                    0x1000 + ((id ^ ((guid_index << 1) | kind)) % 0x1F));
      const std::string& bucket = f.entries[stream].data;
      bool found = false;
      for (size_t b = 0; b + 8 <= bucket.size(); b += 8)
        if (U32(bucket, b) == id && U32(bucket, b + 4) == index_kind) found = true;
      EXPECT_TRUE(found) << path << " entry " << at / 8;
      ++checked;
    }
    EXPECT_GT(checked, 0);
  };
  check(tw_test::TestDataDir() / "outlook/58214_with_attachment.msg");
  auto dir = tw_test::ScratchDir();
  SampleItem sample;
  check(WriteSample("contact", dir, &sample));
}

// The layout of our files next to Outlook's for the same item types: the
// same storages, stream names for the same kinds of property, header sizes
// and size rules. Differences that remain are printed, not failed: Outlook
// writes many properties of its own that we do not.
TEST(MsgWriter, layout_matches_outlook_files_of_the_same_types) {
  TW_REQUIRE_TESTDATA("outlook/msgClassContact.msg");
  auto dir = tw_test::ScratchDir();
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"contact", "msgClassContact.msg"},   {"appointment", "msgClassAppointment.msg"},
      {"task", "msgClassTask.msg"},         {"note", "msgClassStickyNote.msg"},
      {"post", "msgClassPost.msg"},         {"mail", "testMSG_att_msg.msg"}};
  for (const auto& [kind, file] : pairs) {
    SCOPED_TRACE(kind);
    SampleItem sample;
    CfbFile ours = ReadCfb(WriteSample(kind, dir, &sample));
    CfbFile theirs = ReadCfb(tw_test::TestDataDir() / "outlook" / file);
    ASSERT_TRUE(ours.ok);
    ASSERT_TRUE(theirs.ok);
    EXPECT_EQ(ours.root_clsid, theirs.root_clsid);
    for (const char* must : {"__properties_version1.0", "__nameid_version1.0", "__nameid_version1.0/__substg1.0_00020102",
                             "__nameid_version1.0/__substg1.0_00030102", "__nameid_version1.0/__substg1.0_00040102"}) {
      EXPECT_TRUE(ours.entries.count(must)) << must;
      EXPECT_TRUE(theirs.entries.count(must)) << must;
    }
    auto check_stream_rules = [](CfbFile& f, const std::string& props_path, size_t header, const std::string& prefix) {
      for (const auto& e : ParsePropertyStream(f.entries[props_path].data, header)) {
        uint16_t type = PROP_TYPE(e.tag), id = PROP_ID(e.tag);
        char name[64];
        std::snprintf(name, sizeof name, "%s__substg1.0_%04X%04X", prefix.c_str(), id, type);
        uint32_t size = static_cast<uint32_t>(e.value);
        if (type == PT_UNICODE) {
          ASSERT_TRUE(f.entries.count(name)) << name;
          EXPECT_EQ(size, f.entries[name].data.size() + 2) << name;
        } else if (type == PT_BINARY) {
          ASSERT_TRUE(f.entries.count(name)) << name;
          EXPECT_EQ(size, f.entries[name].data.size()) << name;
        } else if (type == PT_LONG || type == PT_BOOLEAN || type == PT_SYSTIME) {
          EXPECT_FALSE(f.entries.count(name)) << "a fixed-size value in a stream: " << name;
        }
        EXPECT_TRUE(e.flags == 2 || e.flags == 6 || e.flags == 7) << std::hex << e.tag << " flags " << e.flags;
      }
    };
    check_stream_rules(ours, "__properties_version1.0", 32, "");
    check_stream_rules(theirs, "__properties_version1.0", 32, "");
    if (ours.entries.count("__attach_version1.0_#00000000"))
      check_stream_rules(ours, "__attach_version1.0_#00000000/__properties_version1.0", 8, "__attach_version1.0_#00000000/");

    // What remains different, for the record.
    std::set<uint32_t> our_tags, their_tags;
    for (const auto& e : ParsePropertyStream(ours.entries["__properties_version1.0"].data, 32))
      if (PROP_ID(e.tag) < 0x8000) our_tags.insert(e.tag);
    for (const auto& e : ParsePropertyStream(theirs.entries["__properties_version1.0"].data, 32))
      if (PROP_ID(e.tag) < 0x8000) their_tags.insert(e.tag);
    std::string only_theirs;
    for (uint32_t t : their_tags)
      if (!our_tags.count(t)) {
        char h[16];
        std::snprintf(h, sizeof h, " %08X", t);
        only_theirs += h;
      }
    std::cout << "[ info ] " << kind << ": top-level properties only Outlook wrote:" << only_theirs << "\n";
  }
}

namespace {
// A source that reports a size it never delivers: the size check must come
// before any read.
class HugeSource : public CMapiByteSource {
 public:
  explicit HugeSource(uint64_t size) : size_(size) {}
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t, void*, size_t) const override { return false; }

 private:
  uint64_t size_;
};
}  // namespace

TEST(MsgWriter, attachment_of_2_GiB_is_refused_for_that_item_not_wrapped) {
  auto dir = tw_test::ScratchDir();
  CMapiMessage m;
  RdoInitNewItem(m, u"IPM.Note");
  std::string error;
  EXPECT_FALSE(RdoAddAttachment(m, u"huge.iso", std::make_shared<HugeSource>(0x80000000ull), &error));
  EXPECT_NE(error.find("2 GiB"), std::string::npos) << error;
  EXPECT_TRUE(m.attachments.empty());
  EXPECT_TRUE(RdoAddAttachment(m, u"large.iso", std::make_shared<HugeSource>(0x7FFFFFFEull), &error));

  // A model that holds one anyway is refused by the writer, with no file left.
  m.attachments.clear();
  CMapiAttachment a;
  a.props.SetString(PidTagAttachLongFilename, u"huge.iso");
  a.data = std::make_shared<HugeSource>(0x100000000ull);
  m.attachments.push_back(std::move(a));
  auto path = dir / "huge.msg";
  EXPECT_FALSE(WriteMsgFile(m, path.string(), &error));
  EXPECT_NE(error.find("2 GiB"), std::string::npos) << error;
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST(MsgWriter, a_failed_write_leaves_neither_the_file_nor_a_temporary) {
  auto dir = tw_test::ScratchDir();
  CMapiMessage m;
  RdoInitNewItem(m, u"IPM.Note");
  CMapiAttachment a;
  a.props.SetString(PidTagAttachLongFilename, u"gone.bin");
  a.data = std::make_shared<HugeSource>(100);  // cannot be read
  m.attachments.push_back(std::move(a));
  std::string error;
  EXPECT_FALSE(WriteMsgFile(m, (dir / "x.msg").string(), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  EXPECT_FALSE(WriteMsgFile(m, (dir / "no-such-folder" / "x.msg").string(), &error));
}

// Exports write .msg files from several threads. Each write takes its own
// exclusively created temporary file (the old "random % 10^6" name could
// be shared) and its own search key, so the target is always one whole
// message and no temporary file is left.
TEST(MsgWriter, threads_writing_one_target_leave_one_whole_message) {
  auto dir = tw_test::ScratchDir();
  const auto target = dir / "same.msg";
  constexpr int kThreads = 4, kWrites = 5;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int w = 0; w < kWrites; ++w) {
        CMapiMessage m;
        RdoInitNewItem(m, u"IPM.Note");
        m.SetSubject(u"writer " + std::u16string(1, char16_t(u'0' + t)));
        std::string error;
        if (!WriteMsgFile(m, target.string(), &error)) ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 1u);
  CfbFile f = ReadCfb(target);
  ASSERT_TRUE(f.ok);
  const std::string subject = f.entries["__substg1.0_0037001F"].data;
  bool one_of_them = false;
  for (int t = 0; t < kThreads; ++t)
    one_of_them |= subject == Utf16Stream(u"writer " + std::u16string(1, char16_t(u'0' + t)));
  EXPECT_TRUE(one_of_them);
}
