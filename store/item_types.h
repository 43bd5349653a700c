// Item types: the word the item list shows in its "Type" column for a
// message class, and the classes whose items are never listed.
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
