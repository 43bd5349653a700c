// What a Save Mailbox run put into its PST files, item by item, as text
// lines that compare as a multiset: the file, the folder path, the source
// item's key (the property every Save Mailbox item carries), the message
// class and the sizes of the bodies and attachments.
#pragma once
#include <set>
#include <string>

namespace tw_damage {

// One line per item of every .pst file below `folder`:
//   FILE|FOLDER/PATH|key=KEY|class=CLASS|text=N|html=N|rtf=N|attachments=N,N,...
// (sizes in bytes of the stored values; an embedded message as "msg").
// A file that cannot be read gives one line "FILE|unreadable: WHY".
std::multiset<std::string> PstItemLines(const std::string& folder);

}  // namespace tw_damage
