// Contacts: about fifty fields, each read through its layout's chain of
// columns, a row for every field with a value, the body beside them.

#include <vector>

#include "preview/body_selection.h"
#include "preview/current_item.h"
#include "preview/item_previews.h"
#include "preview/preview_pages.h"
#include "preview/record_fields.h"
#include "store/attachment_spool.h"
#include "store/body_spool.h"
#include "store/column_map.h"
#include "store/column_numbers.h"
#include "store/table_list.h"
#include "util/address_extract.h"
#include "util/spool_lock.h"

namespace {

// How one column of a field's chain is read.
enum ColumnStep {
  kRead,     // the first column
  kElse,     // read only while the field is still empty
  kReplace,  // read over the field whenever the table has the column (even an empty text)
  kDate,     // a FILETIME column as local date text
};

struct ChainLink {
  ColumnStep step;
  const int* column;  // the column-number global, read at preview time
};

struct ContactRow {
  const char16_t* label;
  std::vector<ChainLink> chain_2007;
  std::vector<ChainLink> chain_2010;
};

// The header rows in page order (after From), with the columns that feed
// them in each layout.
const std::vector<ContactRow>& ContactRows() {
  static const std::vector<ContactRow> rows = {
    {u"   <td height='20'><b>Full Name:</b>", {{kRead, &g_ColMsgS82a0}, {kReplace, &g_ColMsgS3001}},
     {{kRead, &g_ColMsgS82a0}, {kReplace, &g_ColMsgS3001}}},
    {u"   <td height='20'><b>First Name:</b >", {{kRead, &g_ColMsgS3a06}},
     {{kRead, &g_ColMsgS3a06}}},
    {u"   <td height='20'><b>Middle Name: </b> ", {{kRead, &g_ColMsgS3a44}},
     {{kRead, &g_ColMsgS3a44}}},
    {u"    <td height='20'><b>Last Name:</b> ", {{kRead, &g_ColMsgS3a11}},
     {{kRead, &g_ColMsgS3a11}}},
    {u"    <td height='20'><b>Company Name:</b> ", {{kRead, &g_ColMsgS3a16}},
     {{kRead, &g_ColMsgS3a16}}},
    {u"    <td height='20'><b>File As 1:</b> ", {{kRead, &g_ColMsgS81c2}},
     {{kRead, &g_ColMsgS81c2}}},
    {u"    <td height='20'><b>File As 2:</b> ", {{kRead, &g_ColMsgS70}},
     {{kRead, &g_ColMsgS70}}},
    {u"    <td height='20'><b>E-Mail Addrees 1:</b> ", {{kRead, &g_ColMsgS81b1}, {kElse, &g_ColMsgS81b0}, {kElse, &g_ColMsgS801a}, {kElse, &g_ColMsgS3003}, {kElse, &g_ColMsgS803a}, {kElse, &g_ColMsgS82f6}, {kElse, &g_ColMsgS803b}, {kElse, &g_ColMsgS802c}},
     {{kRead, &g_ColMsgS802c}, {kElse, &g_ColMsgS81b0}, {kElse, &g_ColMsgS3003}, {kElse, &g_ColMsgS803a}, {kElse, &g_ColMsgS8023}}},
    {u"    <td height='20'><b>Email Address 1 Display As:</b> ", {{kRead, &g_ColMsgS829f}, {kElse, &g_ColMsgS81b2}, {kElse, &g_ColMsgS802f}},
     {{kRead, &g_ColMsgS829f}, {kElse, &g_ColMsgS81b2}, {kElse, &g_ColMsgS801a}}},
    {u"    <td height='20'><b>E-Mail Addrees 2:</b> ", {{kRead, &g_ColMsgS81b1}, {kElse, &g_ColMsgS81b5}, {kElse, &g_ColMsgS801b}, {kElse, &g_ColMsgS8010}, {kElse, &g_ColMsgS802b}, {kElse, &g_ColMsgS802c}, {kElse, &g_ColMsgS803b}},
     {{kRead, &g_ColMsgS81b1}, {kElse, &g_ColMsgS801d}, {kElse, &g_ColMsgS81b5}, {kElse, &g_ColMsgS8010}, {kElse, &g_ColMsgS801b}, {kElse, &g_ColMsgS802b}, {kElse, &g_ColMsgS800e}}},
    {u"    <td height='20'><b>Email Address 2 Display As:</b> ", {{kRead, &g_ColMsgS81af}},
     {{kRead, &g_ColMsgS81af}, {kElse, &g_ColMsgS8020}}},
    {u"    <td height='20'><b>E-Mail Addrees 3:</b> ", {{kRead, &g_ColMsgS81ba}},
     {{kRead, &g_ColMsgS81ba}, {kElse, &g_ColMsgS800b}}},
    {u"    <td height='20'><b>Email Address 3 Display As:</b> ", {{kRead, &g_ColMsgS81b9}},
     {{kRead, &g_ColMsgS81b9}}},
    {u"    <td height='20'><b>Job Title:</b> ", {{kRead, &g_ColMsgS3a17}},
     {{kRead, &g_ColMsgS3a17}}},
    {u"    <td height='20'><b>Phone Number- Home:</b> ", {{kRead, &g_ColMsgS3a09}},
     {{kRead, &g_ColMsgS3a09}, {kElse, &g_ColMsgS8145}}},
    {u"    <td height='20'><b>Phone Number- Home 2:</b> ", {{kRead, &g_ColMsgS3a2f}},
     {{kRead, &g_ColMsgS3a2f}}},
    {u"    <td height='20'><b>Phone Number - Business:</b> ", {{kRead, &g_ColMsgS3a08}},
     {{kRead, &g_ColMsgS3a08}}},
    {u"    <td height='20'><b>Phone Number - Business 2:</b> ", {{kRead, &g_ColMsgS3a1b}},
     {{kRead, &g_ColMsgS3a1b}}},
    {u"    <td height='20'><b>Phone Number- Mobile No:</b> ", {{kRead, &g_ColMsgS3a1c}},
     {{kRead, &g_ColMsgS3a1c}}},
    {u"    <td height='20'><b>Phone Number Other:</b> ", {{kRead, &g_ColMsgS3a1f}},
     {{kRead, &g_ColMsgS3a1f}}},
    {u"    <td height='20'><b>Phone Number Other Fax:</b> ", {{kRead, &g_ColMsgS3a23}},
     {{kRead, &g_ColMsgS3a23}}},
    {u"    <td height='20'><b>Business Homepage:</b> ", {{kRead, &g_ColMsgS8241}},
     {{kRead, &g_ColMsgS8241}}},
    {u"    <td height='20'><b>Business Full Address 1 :</b> ", {{kRead, &g_ColMsgS3a15}},
     {{kRead, &g_ColMsgS3a15}}},
    {u"    <td height='20'><b>Business Address Street:</b> ", {{kRead, &g_ColMsgS80a6}},
     {{kRead, &g_ColMsgS80a6}}},
    {u"    <td height='20'><b>Business Address City:</b> ", {{kRead, &g_ColMsgS8097}},
     {{kRead, &g_ColMsgS8097}, {kElse, &g_ColMsgS8143}}},
    {u"    <td height='20'><b>Business Address State/Province:</b> ", {{kRead, &g_ColMsgS80a5}},
     {{kRead, &g_ColMsgS80a5}, {kElse, &g_ColMsgS8146}}},
    {u"    <td height='20'><b>Business Address Country/Region:</b> ", {{kRead, &g_ColMsgS808d}},
     {{kRead, &g_ColMsgS808d}, {kElse, &g_ColMsgS8144}}},
    {u"    <td height='20'><b>Business Address Zip/Postal Code:</b> ", {{kRead, &g_ColMsgS3a2a}, {kReplace, &g_ColMsgS809e}},
     {{kRead, &g_ColMsgS3a2a}, {kReplace, &g_ColMsgS809e}, {kElse, &g_ColMsgL813a}}},
    {u"    <td height='20'><b>Phone Number - Business Fax No:</b> ", {{kRead, &g_ColMsgS3a24}},
     {{kRead, &g_ColMsgS3a24}}},
    {u"    <td height='20'><b>Web Page Address 1:</b> ", {{kRead, &g_ColMsgS3a51}},
     {{kRead, &g_ColMsgS3a51}}},
    {u"    <td height='20'><b>Street:</b> ", {{kRead, &g_ColMsgS3a29}},
     {{kRead, &g_ColMsgS3a29}}},
    {u"    <td height='20'><b>State:</b> ", {{kRead, &g_ColMsgS3a28}},
     {{kRead, &g_ColMsgS3a28}}},
    {u"    <td height='20'><b>City:</b> ", {{kRead, &g_ColMsgS3a27}},
     {{kRead, &g_ColMsgS3a27}}},
    {u"    <td height='20'><b>Country:</b> ", {{kRead, &g_ColMsgS3a26}},
     {{kRead, &g_ColMsgS3a26}}},
    {u"    <td height='20'><b>Initials:</b> ", {{kRead, &g_ColMsgS3a0a}},
     {{kRead, &g_ColMsgS3a0a}}},
    {u"    <td height='20'><b>Home Address:</b> ", {{kRead, &g_ColMsgS80a7}, {kReplace, &g_ColMsgS8095}},
     {{kRead, &g_ColMsgS80a7}, {kElse, &g_ColMsgS801a}, {kReplace, &g_ColMsgS8095}}},
    {u"    <td height='20'><b>Home Address Street:</b> ", {{kRead, &g_ColMsgS3a5d}},
     {{kRead, &g_ColMsgS3a5d}}},
    {u"    <td height='20'><b>Home Address State:</b> ", {{kRead, &g_ColMsgS3a5c}},
     {{kRead, &g_ColMsgS3a5c}}},
    {u"    <td height='20'><b>Home Address City:</b> ", {{kRead, &g_ColMsgS3a59}},
     {{kRead, &g_ColMsgS3a59}}},
    {u"    <td height='20'><b>Home Address Country:</b> ", {{kRead, &g_ColMsgS3a5a}},
     {{kRead, &g_ColMsgS3a5a}}},
    {u"    <td height='20'><b>Home Address Postal Code:</b> ", {{kRead, &g_ColMsgS3a5b}},
     {{kRead, &g_ColMsgS3a5b}}},
    {u"    <td height='20'><b>Categories:</b> ", {{kRead, &g_ColMsgMS80db}},
     {{kRead, &g_ColMsgMS80db}}},
    {u"    <td height='20'><b>Title Nick name:</b> ", {{kRead, &g_ColMsgS3a45}},
     {{kRead, &g_ColMsgS3a45}}},
    {u"    <td height='20'><b>Nick name:</b> ", {{kRead, &g_ColMsgS3a4f}},
     {{kRead, &g_ColMsgS3a4f}}},
    {u"    <td height='20'><b>Office:</b> ", {{kRead, &g_ColMsgS3a19}},
     {{kRead, &g_ColMsgS3a19}}},
    {u"    <td height='20'><b>Department:</b> ", {{kRead, &g_ColMsgS3a18}},
     {{kRead, &g_ColMsgS3a18}}},
    {u"    <td height='20'><b>Birth Day:</b> ", {{kDate, &g_ColMsgT3a42}},
     {{kDate, &g_ColMsgT3a42}}},
    {u"    <td height='20'><b>Suffix:</b> ", {{kRead, &g_ColMsgS3a05}},
     {{kRead, &g_ColMsgS3a05}}},
    {u"    <td height='20'><b>Profession:</b> ", {{kRead, &g_ColMsgS3a46}},
     {{kRead, &g_ColMsgS3a46}}},
    {u"    <td height='20'><b>Fallowup flag:</b> ", {{kRead, &g_ColMsgS8027}},
     {{kRead, &g_ColMsgS8027}}},
  };
  return rows;
}

CString ReadChain(edb_record_t* record, const std::vector<ChainLink>& chain) {
  CString value;
  for (const ChainLink& link : chain) {
    const int column = *link.column;
    if (!ColumnFound(column)) continue;
    switch (link.step) {
      case kRead:
      case kReplace: value = ColumnText(record, column); break;
      case kElse: if (value.IsEmpty()) value = ColumnText(record, column); break;
      case kDate: value = ColumnDateText(record, column); break;
    }
  }
  return value;
}

int PreviewContact(CMainDlgMembers& dialog, edb_table_t* table, int record_number, const CString& item_key,
                   bool layout_2010) {
  CSpoolLock spool;
  g_BodyKind = 0;
  if (layout_2010 && table) MapMessageColumns(table, nullptr);
  edb_record_t* record = ReadItemRecord(table, record_number);
  std::vector<CString> values(ContactRows().size());
  if (record) {
    for (size_t i = 0; i < values.size(); ++i)
      values[i] = ReadChain(record, layout_2010 ? ContactRows()[i].chain_2010 : ContactRows()[i].chain_2007);
    if (!layout_2010) {
      if (g_ItemFrom.IsEmpty()) {
        g_ItemFrom = ColumnText(record, g_ColMsgN67b5);
        CString cleaned = CleanRecipientList(g_ItemFrom);
        if (!cleaned.IsEmpty()) g_ItemFrom = cleaned;
      }
      SquareBrackets(g_ItemFrom);
    }
  }
  if (layout_2010) {
    BodyResult2010 body = SelectBody2010(record, BodyForm2010::kWritten, /*stop_on_empty_rtf=*/true);
    FreeItemRecord(record);
    if (body == BodyResult2010::kStopPreview) return 0;
  } else {
    SelectBody2007(record, item_key, CachedBodyForm::kItemHtml);
    FreeItemRecord(record);
  }
  HeaderPageBuilder page(HeaderStyle::kItem);
  if (!g_ItemFrom.IsEmpty()) page.Row(kRowOpen, u"   <td height='20'><b>From:</b >", g_ItemFrom);
  for (size_t i = 0; i < values.size(); ++i)
    if (!values[i].IsEmpty()) page.Row(kRowOpen, ContactRows()[i].label, values[i]);
  WritePreviewPages(dialog, page.Page(), kSideBySideFrameLayout);
  return 1;
}

}  // namespace

int PreviewContact2007(CMainDlgMembers& dialog, int record_number, const CString& item_key) {
  return PreviewContact(dialog, g_MsgTableHandle.get(), record_number, item_key, false);
}

int PreviewContact2010(CMainDlgMembers& dialog, int record_number) {
  return PreviewContact(dialog, g_CurrentTable.get(), record_number, CString(), true);
}
