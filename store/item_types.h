// Item types: the word the item list shows in its "Type" column for a
// message class, the classes whose items are never listed, and the types
// whose attachments are collected.
#pragma once
#include "platform/base/CString.h"

// The item type word ("mail", "contact", "distlist", "appointment",
// "activity", "task", "rss", "notes") for a message class compared exactly
// (case-sensitive, whole text), the class text itself for any other class,
// or the empty text for a hidden class (the caller drops the item). The
// layout ("2007", "2010", "2013") decides the few classes the layouts treat
// differently; the 2010 layout here is the one of its header reader.
CString MapMessageClassToItemType(const CString& message_class, const CString& layout);

// The folder kind of a container class: "Folder" for a class that begins
// neither with "IPF." nor with "IPM."; "calendar", "journal", "contact",
// "task" or "note" for the classes of those folders; else the class itself.
CString FolderKindFromContainerClass(const CString& container_class);

// An item's attachment-key text holds the item's own key first; a text no
// longer than this holds no attachment key.
constexpr int kBareAttachmentKeyLength = 14;

// Whether the preview and the list export collect the attachments of an
// item of `type_word` whose attachment-key text is `attachment_key_text`:
// mail, journal entries ("activity") and appointments carry attachments,
// and only a key text longer than kBareAttachmentKeyLength names any.
bool ItemCollectsAttachments(const CString& type_word, const CString& attachment_key_text);
