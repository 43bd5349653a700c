// Items of every type, made through the Redemption handles the way the
// exporters make them, for the writer tests.
#pragma once
#include <filesystem>
#include <string>
#include <vector>
#include "platform/outlook/rdo.h"

namespace tw_outlook_test {

struct SampleItem {
  std::string kind;          // "mail", "contact", ...
  std::u16string message_class;
  std::string subject;       // UTF-8
  std::string body;          // plain text expected in readers' output
  std::vector<std::string> attachment_names;
};

// An EML file with From, To, Cc, a plain and an HTML body, one attachment
// and one nested message; returns its path.
std::filesystem::path WriteSampleEml(const std::filesystem::path& dir);
// The attachment file added by AddSampleAttachment ("report <1>.txt").
std::filesystem::path WriteSampleAttachment(const std::filesystem::path& dir);

// Fills an item of the given kind through the setters. `item` is a new item
// of the right class (from CreateMsgFileItem or IRdoItemsWrap::Add).
SampleItem FillSample(const std::string& kind, IRdoMailWrap& item, const std::filesystem::path& dir);
std::u16string ClassOfSample(const std::string& kind);
const std::vector<std::string>& SampleKinds();

}  // namespace tw_outlook_test
