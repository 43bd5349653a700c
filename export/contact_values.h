// The fifty values of a contact: which store columns feed each one in
// each layout, the order in which they are put on the new contact item,
// and the escaped text that hands them to the sibling program
// ("conatctsaving.txt").
//
// Stands on the column-number globals (store/column_numbers.h) of the
// table the record comes from and on util's value texts; never writes
// files, never logs.
#pragma once
#include <array>
#include <cstddef>
#include <string>

#include "ese/edb.h"
#include "platform/base/CString.h"
#include "platform/outlook/rdo.h"

constexpr size_t kContactValueCount = 50;
// Value n (1-based, as the instruction file numbers them) is values[n - 1].
using ContactValues = std::array<CString, kContactValueCount>;

// The values of one contact record (null: all empty). A column the table
// lacks is never read. Per value, by layout (2007 or 2010):
//  - "first non-empty": the columns in order, each only while the value is
//    still empty;
//  - "X over Y": Y is read, then X replaces it whenever the table has X,
//    even with an empty text (values 1, 28 and 36);
//  - value 47, the birthday, is the local date text of a FILETIME.
ContactValues ReadContactValues(edb_record_t* record, int layout);

// Value 42 (the categories, multi-valued column MS80db) as the sibling
// program takes it: one category after another, separated by ","
// (Outlook itself takes the comma as the separator between categories).
// The general text of value 42 joins them with blanks, which no reader can
// split again. Empty when the record or column has none.
constexpr size_t kCategoriesValue = 41;
CString ReadContactCategoryList(edb_record_t* record);

// The contact's display name (column S3001 alone), the last body source
// of the list export's 2010 contact; empty when the record or column has
// none.
CString ReadContactDisplayName(edb_record_t* record);

// How a contact's values are put on the item. The subject is the item's
// (layout 2007: the record's conversation topic, value 7, when the item
// has none). Layout 2007 puts the subject also as full name and file-as
// (and, with put_subject_as_sender, as sender name, which the list export
// does in a PST folder); without a subject the file-as value 6 is put in
// its place. Layout 2010 puts the subject only as conversation topic and
// subject. Empty texts are not put; the birthday is put only when value
// 47 parses as a date. Raises as the setters do.
void PutContactValues(IRdoContactWrap& contact, const ContactValues& values, const CString& subject, int layout,
                      bool put_subject_as_sender);

// The text of "conatctsaving.txt": each value escaped, followed by "<br>".
// The escaping is reversible (the sibling's reader undoes it exactly):
//   "<"    -> "<lt>"     (so every "<" in the text opens one of these words)
//   "cama" -> "<cama>"   (a literal "cama", as in "camara"; "Camacho" has none)
//   ","    -> "cama"
// Line breaks and every other character are written as they are.
std::u16string EncodeContactValuesText(const ContactValues& values);
