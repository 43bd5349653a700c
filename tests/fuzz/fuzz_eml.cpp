// Fuzz target: an RFC 822 / MIME message through the EML import into the
// MAPI model, then every imported value, recipient, attachment's bytes and
// embedded message is read back (and the message cloned), so a value the
// import left half-made is touched. Seeds: fuzz-seeds (files of our EML
// writer and MIME structures written by code).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/outlook/eml_import.h"
#include "platform/outlook/mapi_model.h"

namespace {

uint64_t Touch(const CMapiPropBag& bag) {
  uint64_t total = 0;
  for (const auto& [id, value] : bag.Tagged()) total += id + value.DataSize();
  for (const auto& [name, value] : bag.Named()) total += name.name.size() + value.DataSize();
  return total;
}

uint64_t Walk(const CMapiMessage& message, int depth) {
  uint64_t total = Touch(message.props) + message.Subject().size() + message.MessageClass().size();
  for (const CMapiRecipient& recipient : message.recipients)
    total += Touch(recipient.props) + recipient.DisplayName().size() + recipient.Address().size();
  for (const CMapiAttachment& attachment : message.attachments) {
    total += Touch(attachment.props) + attachment.FileName().size();
    if (attachment.data) {
      std::vector<uint8_t> bytes;
      if (attachment.data->ReadAll(&bytes)) total += bytes.size();
    }
    // The import bounds nesting; a chain deeper than this is a finding in
    // itself (the walk would overflow the stack of a writer too).
    if (attachment.embedded && depth < 200) total += Walk(*attachment.embedded, depth + 1);
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CMapiMessage message;
  std::string error;
  if (ImportEmlBytes(std::string(reinterpret_cast<const char*>(data), size), &message, &error)) {
    volatile uint64_t keep = Walk(message, 0);
    (void)keep;
    const CMapiMessage copy = message.Clone();
    keep = Walk(copy, 0);
  }
  return 0;
}
