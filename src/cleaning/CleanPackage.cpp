#include "cleaning/CleanPackage.h"

#include "platform/kernel/Errors.h"

namespace quendrel {

StylePart XmlStylePart()
{
    return {"xl/styles.xml", "styles.xml", nullptr};
}

void CleanPackage(scripting::FileSystemObject& fileSystem, const std::string& packagePath)
{
    CleanPackageStylePart(fileSystem, packagePath, XmlStylePart());
}

void CleanPackageStylePart(scripting::FileSystemObject&, const std::string& packagePath, const StylePart&,
                           const PackageCleaningLimits&)
{
    throw PlatformError("Cleaning " + packagePath + " is not available yet");
}

} // namespace quendrel
