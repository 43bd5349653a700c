// The contact instruction route: a contact the Save Mailbox export hands to
// the sibling program ("vostrel contact") instead of making the item
// itself. Two instruction files go into the export's private temporary
// folder, the sibling runs there (no shell: an argument vector), and both
// files are deleted when it has ended, whatever it did: the values file
// holds personal data and is never left behind.
//
//   vostrel.txt        UTF-16LE with FF FE; "exFolderPath:", "FolderPath:",
//                      "Body:", "TYPE:" lines, each ended by CR LF
//   conatctsaving.txt  UTF-16LE with FF FE; EncodeContactValuesText
//
// No windows, no logging: the result and its reason go to the caller.
#pragma once
#include "export/contact_values.h"
#include "platform/base/CString.h"
#include "platform/base/held_folder.h"

struct ContactRouteRequest {
  CString work_folder;      // the private temporary folder; the sibling starts there
  CString sibling_program;  // path of the sibling program
  // The destination the run holds; the sibling gets it and writes only
  // below it (target_folder must lie there). Required.
  const HeldFolder* destination = nullptr;
  CString target_folder;    // "\\store\folder" (a PST folder) or a directory for a .vcf
  CString body_file;        // the body file; "" for none
  CString body_type;        // "html", "txt" or ""
  ContactValues values;
};

// Writes the two files, runs `sibling_program contact` in work_folder and
// waits for it. True only when it ran and ended with status 0; otherwise
// false with *why (the sibling's first line of standard error when it gave
// one). A path holding a line break is refused before anything is written,
// since it would add a line to vostrel.txt.
bool SaveContactThroughSibling(const ContactRouteRequest& request, CString* why);
