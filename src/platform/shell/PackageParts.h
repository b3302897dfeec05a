#pragma once

// Finding a workbook package's style part: the relationships and content
// types are read by the formats library; the shell opens the package.

#include <string>
#include <string_view>

#include "formats/PackageRelationships.h"
#include "formats/ZipPackage.h"
#include "errors/Errors.h"

namespace quendrel::shell {

using formats::ContentTypeOverride;
using formats::FindStylePart;
using formats::kBinaryStylesContentType;
using formats::kMaxPackageIndexPartSize;
using formats::kStylesContentType;
using formats::kStylesRelationshipType;
using formats::PartReader;
using formats::Relationship;
using formats::ZipDirectory;
using formats::ZipEntry;
using formats::RelationshipsPartOf;
using formats::ResolvePartName;
using formats::ScanContentTypeOverrides;
using formats::ScanRelationships;

// The stored name of the style part of the zip package at `diskPath` (shown
// as `shownPath` in messages); when the package names none, the entry called
// `fallbackName` (any case), or `fallbackName` itself when there is none.
// Throws PlatformError when the package or one of its relationship parts
// cannot be read.
[[nodiscard]] std::string FindStylePartInPackage(const std::string& diskPath, const std::string& shownPath,
                                                 std::string_view contentType, const std::string& fallbackName);
// The same for a package already open at `fd`, its directory read.
[[nodiscard]] std::string FindStylePartInPackage(int fd, const ZipDirectory& directory, const std::string& shownPath,
                                                 std::string_view contentType, const std::string& fallbackName);

// The package holds no style part: nothing to remove.
class NoStylePartError : public PlatformError {
public:
    explicit NoStylePartError(const std::string& message) : PlatformError(ErrorKind::NoStylePart, {}, message) {}
};

// The directory entry of the style part, found as above: the one way every
// run, dry or not, finds it. Throws NoStylePartError when the package holds
// none.
[[nodiscard]] const ZipEntry& FindStylePartEntry(int fd, const ZipDirectory& directory, const std::string& shownPath,
                                                 std::string_view contentType, const std::string& fallbackName);

} // namespace quendrel::shell
