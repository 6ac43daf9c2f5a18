/* The library's version. The build takes its version from here; the built binary carries the
 * same text (STASIS32V45_VERSION_STAMP followed by the version), which a host reads from the file
 * it loaded to tell which library it has (refhost::libraryVersion does it). */
#ifndef STASIS32V45_VERSION_H
#define STASIS32V45_VERSION_H

#define STASIS32V45_VERSION_MAJOR 4
#define STASIS32V45_VERSION_MINOR 5
#define STASIS32V45_VERSION_PATCH 0
#define STASIS32V45_VERSION "4.5.0"
/* major, minor and patch in one number: 0x040500 for 4.5.0 */
#define STASIS32V45_VERSION_NUMBER \
    ((STASIS32V45_VERSION_MAJOR << 16) | (STASIS32V45_VERSION_MINOR << 8) | STASIS32V45_VERSION_PATCH)

/* The text in front of the version in the binary. */
#define STASIS32V45_VERSION_STAMP "stasis32v45-version:"

#endif
