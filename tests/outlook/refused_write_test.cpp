// Every file writer of the stand-in on a disk that refuses writes: the
// write ends at once as a failure that carries the system's reason, and
// leaves neither the file nor its temporary beside it. GMime's own file
// stream retried such a write for ever, which hung a whole export on a
// full disk.
//
// The refusal comes from a file size limit (RLIMIT_FSIZE, SIGXFSZ
// ignored): every write past it fails with EFBIG, as one on a full disk
// fails with ENOSPC, in this process and without privileges. A hang shows
// as the test's own time-out.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bridge/mregex.h"
#include "common/file_size_limit.h"
#include "common/testdata.h"
#include "outlook_test_util.h"
#include "platform/base/dotnet/dotnet_object.h"
#include "platform/outlook/html_writer.h"
#include "platform/outlook/msg_writer.h"
#include "platform/outlook/pst/pst_store.h"
#include "platform/outlook/rdo_state.h"

namespace {

namespace fs = std::filesystem;
using tw_outlook_test::WriteFile;
using tw_test::FileSizeLimit;

constexpr rlim_t kLimitBytes = 8 * 1024;
const std::string kRefusal = std::strerror(EFBIG);

// An attachment far larger than the limit, so no writer finishes under it.
std::string LargeFile(const fs::path& dir) {
  const fs::path path = dir / "large.bin";
  WriteFile(path, std::string(256 * 1024, 'x'));
  return path.string();
}

bool NothingBeside(const fs::path& dir, const std::string& stem) {
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().rfind(stem, 0) == 0) return false;
  return true;
}

CMapiMessage MessageWithLargeAttachment(const std::string& attachment) {
  CMapiMessage m;
  RdoInitNewItem(m, u"IPM.Note");
  m.SetSubject(u"large");
  std::string error;
  EXPECT_TRUE(RdoAddAttachment(m, u"large.bin", CMapiByteSource::FromFile(attachment), &error)) << error;
  return m;
}

TEST(RefusedWrite, the_eml_builder_fails_with_the_system_reason_instead_of_retrying) {
  const fs::path dir = tw_test::ScratchDir();
  const std::string attachment = LargeFile(dir);
  WriteFile(dir / "body.txt", std::string("body"));
  const fs::path target = dir / "out.eml";
  std::string why;
  {
    FileSizeLimit limit(kLimitBytes);
    try {
      CMRegex::ReCreateEML(CString::FromUtf8(target.string()), CString::FromUtf8((dir / "body.txt").string()),
                           u"a@example.com", u"b@example.com", u"", u"", u"1/2/2012 1:04:05 PM", u"txt",
                           CString::FromUtf8(attachment + ";"), u"large");
    } catch (const dotnet::Exception& error) {
      why = Utf16ToUtf8(error.Message());
    }
  }
  EXPECT_NE(why.find(kRefusal), std::string::npos) << why;
  EXPECT_TRUE(NothingBeside(dir, "out.eml"));
}

TEST(RefusedWrite, msg_and_html_writers_fail_with_the_system_reason) {
  const fs::path dir = tw_test::ScratchDir();
  const CMapiMessage m = MessageWithLargeAttachment(LargeFile(dir));
  // The HTML rendering is small: a body that outgrows the limit instead.
  CMapiMessage long_body;
  RdoInitNewItem(long_body, u"IPM.Note");
  long_body.props.SetString(PidTagBody, std::u16string(64 * 1024, u'y'));
  struct Case {
    const char* name;
    bool (*write)(const CMapiMessage&, const std::string&, std::string*);
    const CMapiMessage* message;
  };
  for (const Case& c : {Case{"out.msg", WriteMsgFile, &m}, Case{"out.html", WriteItemHtml, &long_body}}) {
    std::string error;
    bool written = true;
    {
      FileSizeLimit limit(kLimitBytes);
      written = c.write(*c.message, (dir / c.name).string(), &error);
    }
    EXPECT_FALSE(written) << c.name;
    EXPECT_NE(error.find(kRefusal), std::string::npos) << c.name << ": " << error;
    EXPECT_TRUE(NothingBeside(dir, c.name)) << c.name;
  }
}

TEST(RefusedWrite, a_pst_item_that_cannot_be_written_fails_with_the_system_reason_and_the_file_still_opens) {
  const fs::path dir = tw_test::ScratchDir();
  const std::string path = (dir / "out.pst").string();
  auto store = pst::PstStore::Create(path, u"out");
  const pst::Nid folder = store->CreateFolder(store->IpmSubtree(), u"Inbox");
  pst::Message message;
  std::vector<uint8_t> large(512 * 1024, 'z');
  message.props[pst::tags::kSubject] = {'s', 0};  // "s" in UTF-16LE
  message.props[0x1000001F] = large;  // the body
  std::string why;
  {
    FileSizeLimit limit(fs::file_size(path) + kLimitBytes);
    try {
      store->AddMessage(folder, message);
    } catch (const std::exception& error) {
      why = error.what();
    }
  }
  EXPECT_NE(why.find(kRefusal), std::string::npos) << why;
  store.reset();
  auto reopened = pst::PstStore::Open(path, false);
  pst::Nid found = 0;
  ASSERT_TRUE(reopened->FindFolder(u"Inbox", found));
  EXPECT_TRUE(reopened->Messages(found).empty());
}

}  // namespace
