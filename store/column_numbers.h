// The column-number globals: for each known column of the store tables, its
// 0-based index in the column order of the table read last that was mapped
// for it (template-table columns first), or kColumnNotFound.
//
// Each map (the "Mailbox", "Folders", "Msg" and attachment tables, the 2010
// header and body tables, the 2013 folder and message tables) first resets
// every global it owns to kColumnNotFound and then sets those it finds, so a
// table without a column never reads another table's column through a stale
// index. A global at kColumnNotFound reads as a missing value everywhere (the
// value conversions give an empty text for it).
//
// The "Msg" and body groups share their globals (g_ColMsg<name>, named after
// the property-tag column); the transport-header column "S7d" is
// util's g_ColMsgS7d, which the value conversions compare with.
#pragma once

#include "util/util_globals.h"

constexpr int kColumnNotFound = -1;
inline bool ColumnFound(int column_index) { return column_index >= 0; }

// Every g_ColMsg<name> global except g_ColMsgS7d.
#define TW_MSG_COLUMNS_ALL(X) \
  X(L3705) X(L813a) X(MN81d8) X(MN81e9) X(MS80db) X(N1009) X(N1013) X(N2c) \
  X(N64f0) X(N65f9) X(N67b0) X(N67b3) X(N67b4) X(N67b5) X(N8102) X(S1000) \
  X(S3001) X(S3003) X(S3707) X(S3a05) X(S3a06) X(S3a08) X(S3a09) X(S3a0a) \
  X(S3a11) X(S3a15) X(S3a16) X(S3a17) X(S3a18) X(S3a19) X(S3a1b) X(S3a1c) \
  X(S3a1f) X(S3a23) X(S3a24) X(S3a26) X(S3a27) X(S3a28) X(S3a29) X(S3a2a) \
  X(S3a2f) X(S3a44) X(S3a45) X(S3a46) X(S3a4f) X(S3a51) X(S3a59) X(S3a5a) \
  X(S3a5b) X(S3a5c) X(S3a5d) X(S4025) X(S70) X(S8004) X(S800b) X(S800e) \
  X(S8010) X(S801a) X(S801b) X(S801d) X(S8020) X(S8023) X(S8027) X(S802b) \
  X(S802c) X(S802f) X(S803a) X(S803b) X(S8049) X(S8051) X(S808d) X(S8095) \
  X(S8097) X(S809e) X(S80a5) X(S80a6) X(S80a7) X(S80fd) X(S810c) X(S8120) \
  X(S8122) X(S8143) X(S8144) X(S8145) X(S8146) X(S81af) X(S81b0) X(S81b1) \
  X(S81b2) X(S81b3) X(S81b5) X(S81b9) X(S81ba) X(S81c2) X(S81fd) X(S8201) \
  X(S8204) X(S8214) X(S821b) X(S8232) X(S8241) X(S829f) X(S82a0) X(S82f6) \
  X(T3a42) X(T60) X(T61) X(T800d) X(T8040) X(T8041) X(T8102) X(T810b) \
  X(T811f) X(T812e) X(T814d) X(T814e) X(T8155) X(T8156) X(T818f) X(T8198) \
  X(T8199) X(T81bc) X(T81bd) X(T81c2) X(T81c3) X(T81c9) X(T81cb) X(T81ef)

// The "Msg" table names mapped but not decoded by the scan (besides the key
// columns "N67b0" and "N67b3").
#define TW_MSG_COLUMNS_2007(X) \
  X(S82f6) X(S803b) X(S802f) X(S802c) X(S1000) X(MN81d8) X(S81b1) X(S81b2) \
  X(S82a0) X(S829f) X(S81c2) X(S81b0) X(S81b5) X(S81af) X(S3a28) X(S3a27) \
  X(S3a26) X(S3a17) X(S3a1c) X(S80a7) X(S80a6) X(S808d) X(S3a2a) X(S3a29) \
  X(S3a24) X(S3a09) X(S3a51) X(S8241) X(S3a16) X(S3a15) X(S3a44) X(S3a11) \
  X(S3a06) X(S3a08) X(S80a5) X(S809e) X(S8097) X(S3a0a) X(S3a45) X(S8095) \
  X(S3a5d) X(S3a5c) X(S3a59) X(S3a5b) X(S3a5a) X(S3a1b) X(S3001) X(N67b4) \
  X(S3a19) X(S3a4f) X(T3a42) X(S3a18) X(S3a2f) X(S3a46) X(S3a05) X(S3a1f) \
  X(S3a23) X(N1013) X(S8027) X(S81ba) X(S81b9) X(N1009) X(N67b5) X(S8201) \
  X(S821b) X(T81cb) X(T81c9) X(T81ef) X(T810b) X(T81bd) X(T81bc) X(S801b) \
  X(S7d) X(S8214) X(S81fd) X(T8102) X(T81c3) X(T81c2) X(S810c) X(S70) \
  X(T818f) X(T800d) X(T814e) X(S80fd) X(T814d) X(S8122) X(T8199) X(T8198) \
  X(T811f) X(MS80db) X(S3003) X(S8010) X(S803a) X(S802b) X(S8204) X(T60) \
  X(T61) X(T812e) X(T8156) X(T8155) X(S8120)

// The body-table names that go into the item list only (besides the six key
// columns and "N3701").
#define TW_MSG_COLUMNS_BODY_ITEMS(X) \
  X(N2c) X(N1009) X(N1013) X(N64f0) X(N67b4) X(N8102) X(L813a) X(MS80db) \
  X(MN81e9) X(T60) X(T61) X(T3a42) X(T800d) X(T8040) X(T8041) X(T8102) \
  X(T810b) X(T814d) X(T814e) X(T818f) X(T8198) X(T8199) X(T81bc) X(T81bd) \
  X(T81c2) X(T81c3) X(T81c9) X(T81cb) X(T81ef) X(S70) X(S7d) X(S1000) \
  X(S3003) X(S3a05) X(S3a06) X(S3a08) X(S3a09) X(S3a0a) X(S3a11) X(S3a15) \
  X(S3a16) X(S3a17) X(S3a18) X(S3a19) X(S3a1b) X(S3a1c) X(S3a1f) X(S3a23) \
  X(S3a24) X(S3a26) X(S3a27) X(S3a28) X(S3a29) X(S3a2a) X(S3a2f) X(S3a44) \
  X(S3a45) X(S3a46) X(S3a4f) X(S3a51) X(S3a59) X(S3a5a) X(S3a5b) X(S3a5c) \
  X(S3a5d) X(S4025) X(S8004) X(S800b) X(S800e) X(S8010) X(S801a) X(S801b) \
  X(S801d) X(S8020) X(S8023) X(S8027) X(S802b) X(S802c) X(S802f) X(S803a) \
  X(S803b) X(S8049) X(S8051) X(S808d) X(S8095) X(S8097) X(S809e) X(S80a5) \
  X(S80a6) X(S80a7) X(S80fd) X(S810c) X(S8122) X(S8143) X(S8144) X(S8145) \
  X(S8146) X(S81af) X(S81b0) X(S81b1) X(S81b2) X(S81b3) X(S81b5) X(S81b9) \
  X(S81ba) X(S81c2) X(S81fd) X(S8201) X(S8214) X(S821b) X(S8232) X(S8241) \
  X(S829f) X(S82a0) X(S82f6)

#define TW_DECLARE_MSG_COLUMN(name) extern int g_ColMsg##name;
TW_MSG_COLUMNS_ALL(TW_DECLARE_MSG_COLUMN)
#undef TW_DECLARE_MSG_COLUMN

// "Mailbox" table (all layouts; the 2013 table has plain names).
extern int g_ColMbxQ6764, g_ColMbxS6773, g_ColMbxS3001;
// Folder tables of the three layouts.
extern int g_ColFldQ6748, g_ColFldQ6749, g_ColFldQ6764, g_ColFldS3001, g_ColFldS3613, g_ColFldS6707;
// 2003/2007 attachment table; g_ColAttN3701 is also the body map's attachment data.
extern int g_ColAttQ3f88, g_ColAttS3001, g_ColAttS3704, g_ColAttN3701;
// The message key the 2003/2007 "Msg" scan decodes.
extern int g_ColScanN67b0;
// 2010 message-header tables (also the 2003/2007 per-folder tables).
extern int g_ColHdrQ6748, g_ColHdrN67b0, g_ColHdrSe1d, g_ColHdrS3d, g_ColHdrS70, g_ColHdrS1a, g_ColHdrBe1b,
    g_ColHdrTe06, g_ColHdrT3007, g_ColHdrT39, g_ColHdrS42;
// The 2003/2007 per-folder tables' own summary columns.
extern int g_ColHdrS4031, g_ColHdrN67bd, g_ColHdrN67b9, g_ColHdrN67ba, g_ColHdrN67be, g_ColHdrS1000, g_ColHdrLe23;
// 2013 message tables. The sender is read from "RecipientList" only;
// "NativeBody" keeps its own global.
extern int g_ColDocMessageDocumentId, g_ColDocFolderId, g_ColDocMessageClass, g_ColDocSubobjectsBlob,
    g_ColDocDisplayTo, g_ColDocHasAttachments, g_ColDocDateReceived, g_ColDocDateSent, g_ColDocRecipientList,
    g_ColDocNativeBody;
