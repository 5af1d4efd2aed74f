#pragma once
// What the file system of the system the tests run on can hold, for tests that need it.
namespace zolaria::testing {

#ifdef _WIN32
// One folder cannot hold two names that differ only in case, and Wine makes no links.
inline constexpr bool kNamesDifferingInCase = false;
inline constexpr bool kSymbolicLinksToFolders = false;
#else
inline constexpr bool kNamesDifferingInCase = true;
inline constexpr bool kSymbolicLinksToFolders = true;
#endif

}  // namespace zolaria::testing
