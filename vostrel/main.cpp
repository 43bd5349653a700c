// vostrel: the sibling program of Tarnwell Exchange Recovery.
//   vostrel create   makes the PST file and folders that "saving.txt" in the
//                    working folder describes.
//   vostrel contact  adds the contact of "vostrel.txt" and
//                    "conatctsaving.txt" to a PST folder, or writes it as a
//                    .vcf file into a directory.
// Both work only below the destination folder the program holds and hands
// over as an inherited descriptor (platform/base/handed_folder.h): every
// file is made, opened and renamed relative to it, and without it nothing
// is done.
// Exit status: 0 when everything asked for was written, 1 when it was not
// (the reason on standard error), 2 for a bad command line.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/handed_folder.h"
#include "platform/base/paths.h"
#include "platform/outlook/pst/backend/pst_backend.h"
#include "vostrel/create_pst.h"
#include "vostrel/save_contact.h"
#include "vostrel/saving_instructions.h"

namespace {

// The destination the program handed over, or a refusal on standard error.
bool TakeHandedFolder(HeldFolder& folder) {
  std::string error;
  if (AdoptHandedFolder(folder, &error)) return true;
  std::fprintf(stderr, "vostrel: refused: %s\n", error.c_str());
  return false;
}

int RunCreate() {
  HeldFolder destination;
  if (!TakeHandedFolder(destination)) return 1;
  const CString instructions = PathJoin(GetStartFolder(), CString(u"saving.txt"));
  vostrel::SavingInstructions plan;
  std::string error;
  if (!vostrel::ReadSavingInstructions(instructions, plan, &error)) {
    std::fprintf(stderr, "vostrel: saving.txt refused: %s\n", error.c_str());
    return 1;
  }
  InstallPstBackend();
  if (!vostrel::CreatePstFromInstructions(plan, destination, &error)) {
    std::fprintf(stderr, "vostrel: the PST file was not made: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

int RunContact() {
  HeldFolder destination;
  if (!TakeHandedFolder(destination)) return 1;
  vostrel::ContactRequest contact;
  std::string error;
  if (!vostrel::ReadContactRequest(GetStartFolder(), contact, &error)) {
    std::fprintf(stderr, "vostrel: contact instructions refused: %s\n", error.c_str());
    return 1;
  }
  InstallPstBackend();
  if (!vostrel::SaveContact(contact, destination, &error)) {
    std::fprintf(stderr, "vostrel: the contact was not saved: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  GetStartFolder();
  if (argc == 2 && std::strcmp(argv[1], "create") == 0) return RunCreate();
  if (argc == 2 && std::strcmp(argv[1], "contact") == 0) return RunContact();
  std::fprintf(stderr, "usage: vostrel create | vostrel contact\n");
  return 2;
}
