/*
 * Defines the column-number globals that the table maps fill in and the readers look up. Each
 * starts at kColumnNotFound, a compile-time constant, so a lookup made before any map has run
 * finds no column instead of column 0. The "Msg" group comes from the list that also declares it,
 * while the other groups are written out and must match the header by hand.
 */
#include "store/column_numbers.h"

#define TW_DEFINE_MSG_COLUMN(name) int g_ColMsg##name = kColumnNotFound;
// X(L3705) gives int g_ColMsgL3705 = kColumnNotFound. S7d stays out of the list because util owns
// that global.
TW_MSG_COLUMNS_ALL(TW_DEFINE_MSG_COLUMN)
#undef TW_DEFINE_MSG_COLUMN

int g_ColMbxQ6764 = kColumnNotFound, g_ColMbxS6773 = kColumnNotFound, g_ColMbxS3001 = kColumnNotFound;
int g_ColFldQ6748 = kColumnNotFound, g_ColFldQ6749 = kColumnNotFound, g_ColFldQ6764 = kColumnNotFound,
    g_ColFldS3001 = kColumnNotFound, g_ColFldS3613 = kColumnNotFound, g_ColFldS6707 = kColumnNotFound;
int g_ColAttQ3f88 = kColumnNotFound, g_ColAttS3001 = kColumnNotFound, g_ColAttS3704 = kColumnNotFound,
    g_ColAttN3701 = kColumnNotFound;
int g_ColScanN67b0 = kColumnNotFound;
int g_ColHdrQ6748 = kColumnNotFound, g_ColHdrN67b0 = kColumnNotFound, g_ColHdrSe1d = kColumnNotFound,
    g_ColHdrS3d = kColumnNotFound, g_ColHdrS70 = kColumnNotFound, g_ColHdrS1a = kColumnNotFound,
    g_ColHdrBe1b = kColumnNotFound, g_ColHdrTe06 = kColumnNotFound, g_ColHdrT3007 = kColumnNotFound,
    g_ColHdrT39 = kColumnNotFound, g_ColHdrS42 = kColumnNotFound;
// g_ColHdrS1000 is separate from g_ColMsgS1000, so mapping one table leaves the other's index
// alone.
int g_ColHdrS4031 = kColumnNotFound, g_ColHdrN67bd = kColumnNotFound, g_ColHdrN67b9 = kColumnNotFound,
    g_ColHdrN67ba = kColumnNotFound, g_ColHdrN67be = kColumnNotFound, g_ColHdrS1000 = kColumnNotFound,
    g_ColHdrLe23 = kColumnNotFound;
int g_ColDocMessageDocumentId = kColumnNotFound, g_ColDocFolderId = kColumnNotFound,
    g_ColDocMessageClass = kColumnNotFound, g_ColDocSubobjectsBlob = kColumnNotFound,
    g_ColDocDisplayTo = kColumnNotFound, g_ColDocHasAttachments = kColumnNotFound,
    g_ColDocDateReceived = kColumnNotFound, g_ColDocDateSent = kColumnNotFound,
    g_ColDocRecipientList = kColumnNotFound, g_ColDocNativeBody = kColumnNotFound;
