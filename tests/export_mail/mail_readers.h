// Independent readers of the mail outputs, run as black boxes over many
// files at once (one interpreter per batch keeps the test fast).
#pragma once
#include <map>
#include <string>
#include <vector>

namespace tw_mail_test {

using Fields = std::map<std::string, std::string>;

// Python's email package over each file: "error" (strict policy: every
// defect; lenient: only a failure to parse), "from", "to", "cc", "bcc",
// "subject", "from_name" (the display name when From names one mailbox),
// "date_unix" (seconds, empty without a Date), "body",
// "body_type", "attachments" (count), "att<i>.name", "att<i>.data" (bytes).
std::map<std::string, Fields> ReadMails(const std::vector<std::string>& paths, bool strict);

// html.parser over each page: "text" (the character data, entities
// resolved, joined by "\n") and "tags" (the start tags, " "-separated).
std::map<std::string, Fields> ReadHtmlPages(const std::vector<std::string>& paths);

// olefile over each .msg: "subject" (0037001F), "class" (001A001F), "body" (1000001F),
// "sender" (0C1F001F or 5D01001F), "attachments" (count of attachment
// storages), "error".
std::map<std::string, Fields> ReadMsgFiles(const std::vector<std::string>& paths);

bool HaveOlefile();

}  // namespace tw_mail_test
