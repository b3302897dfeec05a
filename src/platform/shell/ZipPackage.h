#pragma once

// The zip side of the shell: the formats library reads and writes the
// package; the shell gives it the file to write into.

#include <string>

#include "formats/ZipPackage.h"

namespace quendrel::shell {

using formats::Deflate;
using formats::EntryChecksums;
using formats::EntryNames;
using formats::FindEntryName;
using formats::PackageEdits;
using formats::ReadEntry;
using formats::ReadZipDirectory;
using formats::ZipDirectory;
using formats::ZipEntry;
using formats::WriteEditedPackage;

// Writes the package open at `sourceFd` with `edits` to `targetFd`, from its
// start, through the one way to the disk (its errors and interruptions).
void WriteEditedPackage(int sourceFd, const ZipDirectory& directory, const PackageEdits& edits, int targetFd,
                        const std::string& packagePath);

} // namespace quendrel::shell
