// Whether the tests run under AddressSanitizer, whose build runs the longest sweeps on a sample
// of their points: memory faults show on any path, and the plain build covers every point.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool k_sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool k_sanitized = true;
#else
inline constexpr bool k_sanitized = false;
#endif
#else
inline constexpr bool k_sanitized = false;
#endif
