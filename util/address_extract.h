// Recipient list cleaning and e-mail address extraction: turns the raw
// sender and recipient texts of the store (display names, angle brackets,
// "SMTP" markers, underscores and every kind of separator, several
// addresses glued together) into a plain list of lower-case addresses, each
// followed by ",".
//
// Relies on the managed bridge's regular expressions (.NET semantics: \w is
// any Unicode letter, non-spacing mark, decimal digit or connector
// punctuation). Holds no state; callable from any thread.
#pragma once
#include "platform/base/CString.h"

// The address pattern CleanRecipientList hands to ExtractEmailAddresses.
extern const char16_t* const kEmailAddressPattern;

// The cleaned list of a raw recipient text: "a@x.com,b@y.org," in the
// order of the text, each address once. A text without any address gives
// its pieces joined by blanks (with a trailing blank). An empty text gives
// the empty text, and so does a failure (nothing is reported).
// Returned by value: the caller owns the result and never the input.
CString CleanRecipientList(const CString& text);
CString CleanRecipientList(LPCTSTR text);  // null counts as empty

// Every match of `pattern` in each ","-separated piece of `text`,
// lower-cased (A to Z), without duplicates, each followed by ","; when
// nothing matches at all, the pieces without a match, each followed by a
// blank. Empty when the pattern or the text is empty, or when the engine
// refuses the pattern or fails on a piece.
CString ExtractEmailAddresses(const CString& pattern, const CString& text);

// Removes one blank before each letter, digit and each of @ . _ - < >
// (one pass per character, so of two blanks one remains), then puts a blank
// on both sides of every "SMTP".
CString NormalizeAddressText(const CString& text);

// TRUE when the text holds at least two characters that are "." or "@";
// FALSE for a null or empty text.
BOOL IsAddressLike(LPCTSTR text);
