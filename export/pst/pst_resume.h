// What a Save Mailbox run started again finds of an earlier one: the tag
// of the database its items came from and the source keys of the items
// every PST file of a mailbox already holds, so that an unfiltered 2010
// run passes over them wherever they stand (any folder, any of the split
// files "name(0).pst" ... "name(n).pst").
//
// Reads the database's header through the open handle and the PST files
// through sessions of their own (each logged off once read); writes
// nothing.
#pragma once
#include <string>
#include <unordered_set>

#include "platform/base/CString.h"

struct ExportHandle;

// A hash of the first 2048 bytes of the database (its file header: its
// signature, creation time and state) in 16 hexadecimal digits; two
// databases have the same tag only when their headers are the same. ""
// when the database cannot be read.
CString DatabaseTag(ExportHandle* handle);

// Adds the source keys of the items of every folder of the PST file at
// `path` to `keys`. False with *why when the file or a folder's items
// cannot be read.
bool ReadSourceKeysOfPst(const CString& path, std::unordered_set<std::u16string>& keys, CString* why);
