// Manifests: the text from which fvbuild makes a volume (the format is in README.md).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Guid.h"
#include "Volume.h"

namespace qor::fvbuild {

struct ManifestContext {
  std::string ImagesDir;        // where an image written by name is found: <dir>/<Name>.efi
  GuidNames Names;              // the GUID names dependency expressions may use
  std::vector<std::string> Inputs;  // every file read (manifests, images, raw files), in order
};

// Parses the manifest at Path (relative paths inside it are from its directory). False (with
// Error "<file>:<line>: <what>") on a syntax error or a file that cannot be read.
bool ParseManifestFile(const std::string &path, ManifestContext &context, Volume &volume, std::string &error);

// The same over text already read; Path names it in messages and gives its directory.
bool ParseManifestText(std::string_view text, const std::string &path, ManifestContext &context, Volume &volume,
                       std::string &error);

// "123", "0x7B", "64K", "1M": false when malformed.
bool ParseNumber(std::string_view text, uint64_t &value);

}  // namespace qor::fvbuild
