// Loads an image with the loader at a buffer of its own and writes what came out, for the check
// against independent decoders: the loaded bytes, the load address, the entry point and every
// relocated value in application order (the fixup buffer, as the loader filled it).
//   PeCoffDump IMAGE OUTPUT-PREFIX
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <Library/PeCoffLib.h>

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: PeCoffDump IMAGE OUTPUT-PREFIX\n");
    return 2;
  }
  std::ifstream In(argv[1], std::ios::binary);
  std::vector<uint8_t> File((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  PE_COFF_BUFFER Source = {File.data(), File.size()};
  PE_COFF_IMAGE_CONTEXT Context;
  std::memset(&Context, 0, sizeof(Context));
  Context.ReadFile = PeCoffReadFromBuffer;
  Context.ReadHandle = &Source;
  RETURN_STATUS Status = PeCoffGetImageInfo(&Context);
  if (RETURN_ERROR(Status)) {
    std::fprintf(stderr, "image info: status %llx error %u\n", Status, Context.ErrorCode);
    return 1;
  }
  const size_t Alignment = Context.Alignment > 0x1000 ? Context.Alignment : 0x1000;
  const size_t Rounded = (Context.TotalSize + Alignment - 1) & ~(Alignment - 1);
  uint8_t *Destination = static_cast<uint8_t *>(std::aligned_alloc(Alignment, Rounded));
  std::memset(Destination, 0, Rounded);
  Context.LoadedBase = reinterpret_cast<PHYSICAL_ADDRESS>(Destination);
  Status = PeCoffLoadImage(&Context);
  if (RETURN_ERROR(Status)) {
    std::fprintf(stderr, "load: status %llx error %u\n", Status, Context.ErrorCode);
    return 1;
  }
  std::vector<uint8_t> Fixups(Context.FixupDataSize + 8);
  Context.FixupData = Fixups.data();
  Status = PeCoffRelocateImage(&Context);
  if (RETURN_ERROR(Status)) {
    std::fprintf(stderr, "relocate: status %llx error %u\n", Status, Context.ErrorCode);
    return 1;
  }
  std::string Prefix = argv[2];
  std::ofstream(Prefix + ".bin", std::ios::binary).write(reinterpret_cast<const char *>(Destination), Context.TotalSize);
  std::ofstream Facts(Prefix + ".txt");
  Facts << "base " << Context.LoadedBase << "\n";
  Facts << "entry " << (Context.Entry - Context.LoadedBase) << "\n";
  Facts << "size " << Context.TotalSize << "\n";
  Facts << "pdb " << (Context.PdbName != nullptr ? Context.PdbName : "") << "\n";
  std::ofstream(Prefix + ".fixups", std::ios::binary).write(reinterpret_cast<const char *>(Fixups.data()), Fixups.size());
  std::free(Destination);
  return 0;
}
