// The distribution-list writer of both exports and both layouts: a list
// item with its subject (the conversation topic when the item has none) and
// its members, read from the one-off entry ids of the member column
// (MN81d8 in the 2007 "Msg" table, MN81e9 in a 2010 Body table). No body,
// no dates, no attachments. EML has no list form: nothing is written.
#include <vector>

#include "store/distlist_members.h"
#include "export/item_frame.h"
#include "export/item_record.h"
#include "export/item_writers.h"
#include "store/column_numbers.h"
#include "util/value_text.h"

namespace {

void FillDistList(IRdoMailWrap& output, const ExportItem& item, const std::vector<DistListMember>& members,
                  std::vector<CString>* problems) {
  IRdoDistListWrap list = DistListFromObject(output);
  if (!list) throw _com_error(E_NOINTERFACE, IRdoDistListWrap::kIid, CString(u"the new item is no distribution list"));
  list.PutSubject177(item.subject);
  for (const DistListMember& member : members) {
    try {
      list.AddMember(member.name, member.address, member.address_type.IsEmpty() ? CString(u"SMTP") : member.address_type);
    } catch (const _com_error& error) {
      // A member the list refuses is left out; the list keeps the others.
      problems->push_back(CString(u"member ") + member.name + u" <" + member.address + u"> (refused: " +
                          DescribeItemError(error) + u")");
    }
  }
  list.PutFlag127(1);
}

}  // namespace

ItemWriteResult WriteDistListItem(const ExportItem& source, ItemExportContext& context) {
  if (context.target.mode == ItemOutputMode::kEml) return LogKindNotWritten(context, source);
  ExportItem item = source;
  std::vector<DistListMember> members;
  std::vector<CString> problems;
  int unreadable = 0;
  {
    ItemRecordHolder record(source);
    if (item.subject.IsEmpty() && record.get() && ColumnFound(g_ColMsgS70))
      item.subject = RecordValueToString(record.get(), g_ColMsgS70, nullptr);
    members = ReadDistListMembers(record.get(), item.layout == 2007 ? g_ColMsgMN81d8 : g_ColMsgMN81e9, &unreadable);
    if (record.read_failed()) problems.push_back(u"its record (unreadable): no members");
  }
  if (unreadable > 0)
    problems.push_back(CString::FromUtf8(std::to_string(unreadable)) + u" member(s) that could not be read");
  OutputItem output = MakeItemOutput(item, context, ItemKindSpecFor(u"distlist", item.layout));
  if (!output) return FinishItemOutput(item, context, output, CString());
  try {
    FillDistList(output.item, item, members, &problems);
  } catch (const std::exception& error) {
    return LogItemFailed(context, item.subject, DescribeItemError(error));
  }
  return FinishItemOutput(item, context, output, item.subject, CString(), problems);
}
