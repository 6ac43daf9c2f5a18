/*
 * Swaps in a copy of the system file table with only write replaced, so each write reaches the
 * system and then the callback; the state is file-scope, hence one watch at a time.
 */
#include "write_watch.h"

#include "platform/platform.h"

namespace stasis::tool {

namespace {

WriteWatch::After watcher;
platform::FileOps watched;

std::int32_t watchedWrite(platform::FileHandle h, const void *buffer, std::uint32_t count) {
    // The callback gets exactly what the system write returned.
    const std::int32_t written = platform::systemFiles().write(h, buffer, count);
    if (watcher) watcher(h, written);
    return written;
}

}  // namespace

WriteWatch::WriteWatch(After after) {
    watcher = std::move(after);
    watched = platform::systemFiles();
    watched.write = watchedWrite;
    platform::setFiles(&watched);
}

WriteWatch::~WriteWatch() {
    platform::setFiles(nullptr);
    watcher = nullptr;
}

}  // namespace stasis::tool
