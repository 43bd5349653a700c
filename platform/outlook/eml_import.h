// RFC 822 / MIME files into the MAPI model through GMime: headers,
// recipients, dates, bodies in their charsets, attachments, inline parts and
// nested messages. Reads only the given file; never writes.
#pragma once
#include <string>
#include "platform/outlook/mapi_model.h"

// Replaces the message's content with the file's: subject, sender,
// recipients by type, sent and received dates, message id, transport
// headers, plain and HTML bodies, attachments by value (with content id for
// inline parts) and message/rfc822 parts as embedded messages. Keeps the
// message class when the message has one. A damaged file imports what can
// be read. False (message unchanged) only when the file cannot be read or
// holds no message at all; an attachment of 2 GiB or more is refused with
// its message in *error while the rest imports.
bool ImportEmlFile(const std::string& path_utf8, CMapiMessage* message, std::string* error);
bool ImportEmlBytes(const std::string& bytes, CMapiMessage* message, std::string* error);
