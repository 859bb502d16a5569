// Whether this build runs under a sanitizer: its frames and shadow memory
// change the sizes a run needs and what a test can measure of them.
#pragma once

#if defined(__has_feature)
#define ZAVRO_HAS_FEATURE(feature) __has_feature(feature)
#else
#define ZAVRO_HAS_FEATURE(feature) 0
#endif

namespace zavro {

#if defined(__SANITIZE_ADDRESS__) || ZAVRO_HAS_FEATURE(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

#if defined(__SANITIZE_THREAD__) || ZAVRO_HAS_FEATURE(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

}  // namespace zavro
