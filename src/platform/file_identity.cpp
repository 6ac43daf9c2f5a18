// The portable half of file identities; each backend tells a handle's identity.
#include "platform/file_identity.h"

namespace stasis::platform {

bool sameFile(FileHandle a, FileHandle b) {
    if (a == b) return true;
    const std::optional<FileIdentity> first = fileIdentity(a);
    const std::optional<FileIdentity> second = fileIdentity(b);
    return first.has_value() && second.has_value() && *first == *second;
}

}  // namespace stasis::platform
