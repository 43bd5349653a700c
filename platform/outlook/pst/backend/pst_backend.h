// The PST engine as the store backend of the in-memory MAPI model: folders
// and messages of a CMapiStore go to a Unicode PST file through PstStore.
// InstallPstBackend() registers the factory with the model (call it once at
// program start, before any PST store is opened); the factory opens an
// existing file for appending or creates a new one.
#pragma once
#include <memory>
#include <string>

#include "platform/outlook/mapi_model.h"
#include "platform/outlook/pst/pst_store.h"

// Registers CreatePstBackend with SetPstBackendFactory.
void InstallPstBackend();

// Opens path for appending, or creates it with display_name when it does
// not exist. Null with *error on failure.
std::unique_ptr<CMapiStoreBackend> CreatePstBackend(const std::string& path_utf8, const std::u16string& display_name,
                                                    std::string* error);

// The model's message as the engine's (named properties resolved through
// the store's map). Fails (throws pst::PstError) when an attachment's bytes
// cannot be read or are too large.
pst::Message PstMessageFromModel(pst::PstStore& store, const CMapiMessage& message);
