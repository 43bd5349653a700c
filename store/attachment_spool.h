// Saving an item's attachments before it is previewed or exported: every
// attachment of the item goes into one attachments folder inside the
// temporary folder, emptied before each item, under its own name when that
// name is safe and not yet taken for this item, else under the name the
// safe-name helper makes (numbered afresh for each item). Later readers take
// the files from that folder.
//
// The 2007 layout finds an item's attachments through the attachment index
// of the scan; the 2010 layout through the AttachmentNodes of its mailbox's
// "Body-" table, each read from its own table.
#pragma once
#include <unordered_map>
#include <vector>

#include "ese/edb.h"
#include "platform/base/CString.h"
#include "store/main_dialog_members.h"
#include "store/record_lists.h"
#include "store/table_list.h"

// Names as saved, each followed by ";" (empty when none).
extern CString g_AttachmentNames;
// The name (as saved) of the attachment being written.
extern CString g_AttachmentFileName;
// One node per saved attachment, in order: first the name as saved, second
// the original name (the display name exporters give the attachment).
extern RecordList<PairNode> g_SavedAttachments;
// Attachments of the current item that failed to save (no file kept).
extern int g_AttachmentFailures;
// The names (as they would have been saved) of those of them whose value
// could not be read from the database, in the item's order. Kept apart
// from g_AttachmentNames, which names only files that were saved.
extern std::vector<CString> g_UnreadAttachmentNames;

// g_TempFolder + "/attachments".
CString AttachmentFolder();
// Empties the attachments folder (creating it) and the lists above.
void BeginItemAttachments();

// The whole keys in an item's attachment-key text: 16 hexadecimal digits
// each, leading zeros dropped as the key texts of the index drop them.
std::vector<CString> SplitAttachmentKeys(const CString& key_text);

// 2007: saves every index entry whose whole key is in the item's key text.
// Returns the number of attachments saved.
int CollectAttachments(CMainDlgMembers* dialog, const CString& key_text);
// The body tables a 2010 saver has opened, by catalog index. Opening a
// table makes its first record read walk the table's whole tree, so a
// caller that saves the attachments of many items (an export) keeps one of
// these for as long as it uses the same open database and passes it to
// every call; without one, each call opens the tables afresh.
using AttachmentTables2010 = std::unordered_map<int, EdbTablePtr>;

// 2010: saves every AttachmentNode whose message id is one of the whole keys
// of the item's key text (an id that merely begins with a key is another
// item's), in record order, each read from its own body table. Nodes of
// every loaded body table are candidates. The nodes are found through an
// index of g_AttachmentList by id, built once per change of the list, so a
// call costs the item's own attachments, not a walk over every node.
// Returns the number of attachments saved.
int ExtractMessageAttachments(CMainDlgMembers* dialog, const CString& key_text,
                              AttachmentTables2010* open_tables = nullptr);
// 2010: saves exactly `nodes`, in the order given, each read from its own
// body table (for a caller that has already found the item's nodes, such as
// an export walking one mailbox). The pointers must point into
// g_AttachmentList. Returns the number of attachments saved.
int SaveAttachmentNodes2010(CMainDlgMembers* dialog, const std::vector<const AttachmentNode*>& nodes,
                            AttachmentTables2010* open_tables = nullptr);

// Writes value `value_index` of the record (inline, compressed or long) to
// AttachmentFolder() + "/" + g_AttachmentFileName. 1 written (a value of 0
// bytes gives an empty file), -1 failed (no file kept). SpoolAttachment also
// releases the value buffers first.
int SpoolAttachment(CMainDlgMembers* dialog, edb_record_t* record, int value_index, edb_error_t** error);
int SpoolAttachmentValue(CMainDlgMembers* dialog, edb_record_t* record, int value_index, edb_error_t** error);
