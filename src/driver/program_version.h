// The program's version in its two forms: the package's version (the build takes it from the
// project's version and passes it in), which --version prints first, and the version the screens
// name in the title.
// Convention: constants only.
#pragma once

#include <string_view>

#ifndef KA_VEX_VERSION
#error "KA_VEX_VERSION, the package's version, comes from the build"
#endif

// The package's version, such as "1.4.1".
inline constexpr std::string_view k_package_version = KA_VEX_VERSION;

// The title: the program's name, the version its screens name, and two blanks. The banner opens
// with it and the closing line ends with it. A string literal, so that the closing line joins it
// to its own words when compiled.
#define KA_VEX_TITLE "Vi\x04Var   Version 1.4  "
