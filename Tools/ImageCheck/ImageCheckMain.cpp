// imagecheck LIST...   where each LIST is an images.txt written by an image tree
//                      ("<path> <kind> [<file guid>]" per line)
// imagecheck --kind KIND FILE...
// Prints every problem and exits 1 if any image fails.
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "ImageCheck.h"

namespace {

bool CheckOne(const std::string &path, const std::string &kind) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << path << ": cannot read\n";
    return false;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto problems = qor::imagecheck::CheckImage(bytes, kind);
  for (const auto &p : problems) std::cerr << path << ": " << p << "\n";
  if (problems.empty()) std::cout << "ok " << kind << " " << path << "\n";
  return problems.empty();
}

}  // namespace

int main(int argc, char **argv) {
  bool ok = true;
  size_t checked = 0;
  if (argc >= 3 && std::string(argv[1]) == "--kind") {
    for (int i = 3; i < argc; i++, checked++) ok = CheckOne(argv[i], argv[2]) && ok;
  } else {
    for (int i = 1; i < argc; i++) {
      std::ifstream list(argv[i]);
      if (!list) {
        std::cerr << argv[i] << ": cannot read image list\n";
        return 1;
      }
      std::string line;
      while (std::getline(list, line)) {
        std::istringstream fields(line);
        std::string path, kind;
        if (!(fields >> path >> kind)) continue;
        ok = CheckOne(path, kind) && ok;
        checked++;
      }
    }
  }
  if (checked == 0) {
    std::cerr << "no images to check\n";
    return 1;
  }
  return ok ? 0 : 1;
}
