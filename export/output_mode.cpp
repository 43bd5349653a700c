/*
 * Redemption items are made and committed here, in two steps with a writer filling the item in
 * between. CreateOutputItem picks the kind of output by target.mode and, when a file name is
 * given, points the target at a work file; CommitOutputItem saves the item and publishes that
 * file. Both steps need the same target and OutputItem, which carry the paths, the session and the
 * work file across. COM errors in these two steps become failure texts, while the body and date
 * setters let them pass to the caller.
 */
#include "export/output_mode.h"

#include <cerrno>
#include <cstring>

#include "export/item_dates.h"

namespace {

// Begins with the error code, so the text is never empty: CommitOutputItem takes an empty reason
// for success. E_FAIL gives "0x80004005 " followed by the description.
CString DescribeComError(const _com_error& error) {
  CString text;
  text.Format(u"0x%08X %s", static_cast<unsigned>(error.Error()), error.Description().GetString());
  return text;
}

// The work file beside target.file_path that the item's file is written
// to (msg_path for kMsg, html_path for kHtml). False with the failure set.
bool MakeWorkFile(ItemOutputTarget& target, OutputItem& output) {
  // Copies of the OutputItem share this work file, which lives until the last of them is dropped.
  output.work_file = std::make_shared<WorkFile>(target.file_path.ToUtf8());
  if (output.work_file->path().empty()) {
    output.failure = target.file_path + u": the file cannot be made: " + FileCannotBeMadeReason(errno);
    return false;
  }
  const CString work_path = CString::FromUtf8(output.work_file->path());
  // From here on the item is saved to the work file. A kHtml target keeps the caller's msg_path,
  // on which its item is still made.
  if (target.mode == ItemOutputMode::kMsg) target.msg_path = work_path;
  else target.html_path = work_path;
  return true;
}

// The written work file under the file's own name; *why set when it
// cannot be. An item written straight to its path (no file_path) has
// nothing to publish.
void PublishOutputFile(ItemOutputTarget& target, OutputItem& output, CString* why) {
  // Publish gets the address of file_path because it may have to settle on a later name; the
  // identity is recorded only after it succeeds.
  if (output.work_file && output.work_file->Publish(&target.file_path, target.next_file_path, why))
    target.file_identity = output.work_file->published();
}

}  // namespace

std::optional<ItemOutputMode> ItemOutputModeFromText(const CString& text) {
  if (text == u"pst") return ItemOutputMode::kPst;
  if (text == u"msg") return ItemOutputMode::kMsg;
  if (text == u"html") return ItemOutputMode::kHtml;
  if (text == u"eml") return ItemOutputMode::kEml;
  return std::nullopt;
}

OutputItem CreateOutputItem(ItemOutputTarget& target, const ItemKindSpec& kind) {
  OutputItem output;
  try {
    switch (target.mode) {
      case ItemOutputMode::kPst:
        if (!target.pst_folder) {
          output.failure = u"no target folder";
          return output;
        }
        // Fetched once and kept in the target, so the next item for the same target skips the
        // call.
        if (!target.pst_items) target.pst_items = target.pst_folder.GetItems();
        if (!target.pst_items) {
          output.failure = u"the target folder has no item collection";
          return output;
        }
        output.item = target.pst_items.Add(kind.pst_kind);
        break;
      case ItemOutputMode::kMsg:
      case ItemOutputMode::kHtml: {
        // Has to run before the path check below, since it fills msg_path or html_path when the
        // caller gave only file_path. For kHtml the caller must still supply msg_path.
        if (!target.file_path.IsEmpty() && !MakeWorkFile(target, output)) return output;
        if (target.msg_path.IsEmpty() || (target.mode == ItemOutputMode::kHtml && target.html_path.IsEmpty())) {
          output.failure = u"no output path";
          return output;
        }
        // COM has to be initialised on this thread before the session object can be created.
        CoInitialize(nullptr);
        const HRESULT hr = CreateSessionByName(u"Redemption.RDOSession", output.session);
        if (hr < 0 || !output.session) {
          output.failure.Format(u"no Redemption session (0x%08X)", static_cast<unsigned>(hr));
          return output;
        }
        output.item = output.session.CreateMsgFileItem(target.msg_path, _variant_t(kind.message_class),
                                                       _variant_t::Int(olMSG));
        break;
      }
      case ItemOutputMode::kEml:
        output.failure = u"EML files are written by the MIME writer";
        return output;
    }
  } catch (const _com_error& error) {
    // An empty item makes the OutputItem test false, so a writer does not go on to fill it.
    output.item = IRdoMailWrap();
    output.failure = DescribeComError(error);
  }
  // Covers a call that returns no item without raising, so that a missing item comes with a
  // reason.
  if (!output.item && output.failure.IsEmpty()) output.failure = u"the item could not be made";
  return output;
}

bool CommitOutputItem(ItemOutputTarget& target, OutputItem& output, CString* failure) {
  CString why;
  try {
    if (!output.item) {
      why = output.failure.IsEmpty() ? CString(u"no item") : output.failure;
    } else if (target.mode == ItemOutputMode::kHtml) {
      output.item.SaveAsFile(target.html_path, _variant_t::Int(olHTML));
      PublishOutputFile(target, output, &why);
    } else if (target.mode == ItemOutputMode::kPst || target.mode == ItemOutputMode::kMsg) {
      // Put last, so that nothing a writer filled in (an imported message
      // replaces the item's properties) can drop it.
      if (target.mode == ItemOutputMode::kPst && !output.source_key.IsEmpty()) output.item.PutSourceKey(output.source_key);
      // Save comes before publishing, because publishing gives the final name to whatever the work
      // file then holds.
      output.item.Save();
      if (target.mode == ItemOutputMode::kMsg) PublishOutputFile(target, output, &why);
    } else {
      why = u"EML files are written by the MIME writer";
    }
  } catch (const _com_error& error) {
    why = DescribeComError(error);
  }
  if (why.IsEmpty()) return true;
  if (failure) *failure = why;
  return false;
}

void PutBodyByKind(IRdoMailWrap& item, const CString& kind, const CString& text) {
  if (kind == u"html") item.PutHtmlBody(text);
  else if (kind == u"rtf") item.PutRtfBody(text);
  else item.PutTextBody(text);
}

bool PutItemDates(IRdoMailWrap& item, const CString& date_text) {
  const auto date = ParseItemDate(date_text);
  // Parsed before either setter runs, so a text without a date leaves both fields as they were.
  if (!date) return false;
  item.PutDate113(*date);
  item.PutDate84(*date);
  return true;
}
