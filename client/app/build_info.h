// What the build fixed: the project version, the build number and the short
// source revision of the tree it was built from.
#pragma once

namespace app::build_info {

extern const char* const kVersion;
// Empty when the build was given none.
extern const char* const kBuildNumber;
// Seven hexadecimal digits; "0000000" for a tree outside version control.
extern const char* const kSourceRevision;

}  // namespace app::build_info
