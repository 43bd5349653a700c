// The message-class table and its per-layout differences.
#include "store/item_types.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace {

// Turns message class texts into the words shown for items and folders, by exact lookup in
// constant tables that are built on first use and then only read. For an item, the hidden classes
// are tested first, then the cases that depend on the layout, then this shared table, and a class
// found in none of them is returned unchanged. Folder classes have a smaller table of their own.
// ItemCollectsAttachments tests the resulting words, so renaming a word here means changing it
// there too.
const std::unordered_map<std::u16string, std::u16string>& CommonTypes() {
  // The empty class needs its entry: without it the lookup would fall back to the class text,
  // which is empty, and the caller would take the item for a hidden one.
  static const std::unordered_map<std::u16string, std::u16string> types = {
      {u"", u"mail"},
      {u"IPM.Note", u"mail"},
      {u"IPF.Note", u"mail"},
      {u"IPF.Schedule.Meeting.Request", u"mail"},
      {u"IPM.Schedule.Meeting.Request", u"mail"},
      {u"REPORT.REPORT.IPM.Note.NDR.NDR", u"mail"},
      {u"IPM.Contact", u"contact"},
      {u"IPF.Contact", u"contact"},
      {u"IPM.DistList", u"distlist"},
      {u"IPF.DistList", u"distlist"},
      {u"IPM.Appointment", u"appointment"},
      {u"IPF.Appointment", u"appointment"},
      {u"IPM.Journal", u"activity"},
      {u"IPF.Journal", u"activity"},
      {u"IPM.Activity", u"activity"},
      {u"IPF.Activity", u"activity"},
      {u"IPM.Task", u"task"},
      {u"IPF.Task", u"task"},
      {u"IPM.TaskRequest", u"task"},
      {u"IPF.TaskRequest", u"task"},
      {u"IPM.Post.Rss", u"rss"},
      {u"IPF.Post.Rss", u"rss"},
      {u"IPM.StickyNote", u"notes"},
      {u"IPF.StickyNote", u"notes"},
  };
  return types;
}

// Only whole texts match, not prefixes: "IPM.Microsoft" hides that class alone, and a longer class
// starting with it is hidden only if listed itself.
const std::unordered_set<std::u16string>& HiddenClasses() {
  static const std::unordered_set<std::u16string> hidden = {
      u"IPM.Microsoft.FolderDesign.NamedView", u"IPM.Sharing.Binding.In", u"IPF.Sharing.Binding.In",
      u"IPF.Microsoft.FolderDesign.NamedView", u"IPM.Microsoft.MigrationStatus", u"IPF.Microsoft.MigrationStatus",
      u"IPM.RuleOrganizer", u"IPF.RuleOrganizer", u"IPM.Configuration.RssRule", u"IPF.Configuration.RssRule",
      u"IPM.ExtendedRule.Message", u"IPM.MessageManager", u"IPF.MessageManager", u"REPORT.IPM.Note.IPNRN",
      u"REPORT.IPF.Note.IPNRN", u"REPORT.IPM.Note.NDR", u"REPORT.IPF.Note.NDR", u"IPM.Schedule.Meeting.Resp.Pos",
      u"IPF.Schedule.Meeting.Resp.Pos", u"IPM.Configuration.Calendar", u"IPF.Configuration.Calendar",
      u"IPM.Configuration.WorkHours", u"IPF.Configuration.WorkHours", u"IPM.Configuration.AvailabilityOptions",
      u"IPF.Configuration.AvailabilityOptions", u"IPM.SchedulePlus.ExpansionData",
      u"IPF.SchedulePlus.ExpansionData", u"IPM.Configuration.CategoryList", u"IPF.Configuration.CategoryList",
      u"IPM.Configuration.Pubcal", u"IPF.Configuration.Pubcal", u"IPM.Configuration.HomeTimeZone",
      u"IPF.Configuration.HomeTimeZone", u"IPC.MS.Outlook.AgingProperties", u"IPC.Microsoft", u"IPM.Microsoft",
      u"IPM.Configuration"};
  return hidden;
}

}  // namespace

CString MapMessageClassToItemType(const CString& message_class, const CString& layout) {
  const std::u16string& cls = message_class.str();
  const bool is2007 = layout == u"2007";
  const bool is2010 = layout == u"2010";
  if (HiddenClasses().count(cls)) return CString();
  // In the 2007 layout this class passes on to the end and is listed under its own text.
  if (!is2007 && cls == u"IPM.Configuration.ELC") return CString();
  if (is2007 && (cls == u"IPM.InkNotes" || cls == u"IPF.InkNotes")) return CString(u"notes");
  // In the 2010 layout this class is in no table, so its own text is returned; the "IPM" spelling
  // is in the shared table and gives "mail" in each layout.
  if (!is2010 && cls == u"REPORT.REPORT.IPF.Note.NDR.NDR") return CString(u"mail");
  if (is2010 && cls == u"REPORT.IPM.Note.Relayed.DR") return CString(u"mail");
  if (!is2007 && cls == u"srvinfo.expiry") return CString(u"mail");
  auto found = CommonTypes().find(cls);
  if (found != CommonTypes().end()) return CString(found->second);
  return message_class;
}

CString FolderKindFromContainerClass(const CString& container_class) {
  const std::u16string& cls = container_class.str();
  // compare cuts the range at the end of the text, so an empty class or "IPF" without the dot is
  // simply unequal and gives "Folder".
  if (cls.compare(0, 4, u"IPF.") != 0 && cls.compare(0, 4, u"IPM.") != 0) return CString(u"Folder");
  static const std::unordered_map<std::u16string, std::u16string> kinds = {
      {u"IPF.Appointment", u"calendar"}, {u"IPM.Appointment", u"calendar"},
      {u"IPF.Journal", u"journal"},      {u"IPM.Journal", u"journal"},
      {u"IPF.Contact", u"contact"},      {u"IPM.Contact", u"contact"},
      {u"IPF.Task", u"task"},            {u"IPM.Task", u"task"},
      {u"IPF.TaskRequest", u"task"},     {u"IPM.TaskRequest", u"task"},
      {u"IPF.StickyNote", u"note"},      {u"IPM.StickyNote", u"note"}};
  // A prefixed class without an entry, such as "IPF.Note", comes back as it is.
  auto found = kinds.find(cls);
  return found != kinds.end() ? CString(found->second) : container_class;
}

bool ItemCollectsAttachments(const CString& type_word, const CString& attachment_key_text) {
  // A text of 14 units is refused, one of 15 goes on to the type test.
  if (attachment_key_text.GetLength() <= kBareAttachmentKeyLength) return false;
  return type_word == u"mail" || type_word == u"activity" || type_word == u"appointment";
}
