// Unicode .msg files (compound files per MS-OXMSG) from the MAPI model,
// written through libgsf. No windows; touches only the target file and a
// temporary file beside it.
#pragma once
#include <string>
#include "platform/outlook/mapi_model.h"

// Writes the message, its recipients, attachments and embedded messages as
// a .msg file at path: first to a temporary name in the same folder, then
// renamed over path, so a failed write never leaves a partial .msg.
// Named properties get ids from 0x8000 in the file's name map. Adds what a
// Unicode .msg needs when absent (PidTagStoreSupportMask with
// STORE_UNICODE_OK). False with a reason in *error when an attachment
// cannot be read or is 2 GiB or more, when there are more than 2048
// attachments or recipients in one message, or when the file cannot be
// written.
bool WriteMsgFile(const CMapiMessage& message, const std::string& path_utf8, std::string* error);
