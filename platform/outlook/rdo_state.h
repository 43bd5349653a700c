// What the Redemption handles of rdo.h point at. Internal to the stand-in
// (rdo.cpp and its tests); the program uses the handles only.
#pragma once
#include <memory>
#include <string>
#include <vector>
#include "platform/outlook/mapi_model.h"

struct CRdoSessionState {
  bool logged_on = false;
  std::vector<std::shared_ptr<CMapiStore>> stores;
};

struct CRdoFolderState {
  std::shared_ptr<CMapiStore> store;  // keeps the folder alive
  CMapiFolder* folder = nullptr;
};

struct CRdoItemState {
  std::shared_ptr<CMapiMessage> message = std::make_shared<CMapiMessage>();
  std::string msg_path;                 // an item of a .msg file
  std::shared_ptr<CMapiStore> store;    // an item of a store folder
  CMapiFolder* folder = nullptr;
  CMapiMessage* saved_copy = nullptr;   // in a folder without backend, once saved
};

// The properties a new item of that message class starts with.
void RdoInitNewItem(CMapiMessage& message, const std::u16string& message_class);
// What a store fills in when an item is saved: modification time, display
// recipients, the attachment flag.
void RdoPrepareForSave(CMapiMessage& message);
// Attaches bytes by value under a file name (long and short name, display
// name, extension, MIME type from the extension). False with a reason when
// the source is missing or holds 2 GiB or more; the message is unchanged.
bool RdoAddAttachment(CMapiMessage& message, const std::u16string& file_name,
                      std::shared_ptr<CMapiByteSource> source, std::string* error);
